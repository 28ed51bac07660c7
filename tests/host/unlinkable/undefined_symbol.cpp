// Firmware that calls a routine nothing defines.
extern "C" void board_reset();
extern "C" void reset_board() { board_reset(); }
