// Firmware with an initialised writable word: the image may carry none.
extern "C" {
int boot_count = 1;
}
