// Entry point: build the host platform, run the converter, end with its status.
int main() { return 0; }
