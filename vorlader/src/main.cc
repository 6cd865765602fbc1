// Firmware download program (the download driver is added by its component).
int main() { return 0; }
