// Firmware with a string outside the texts' own section.
extern "C" const char* board_name() { return "AR9344"; }
