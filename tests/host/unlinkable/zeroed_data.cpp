// Firmware with a zero-initialised writable word outside the eight globals.
extern "C" {
int boot_count;
}
