// placeholder entry point, replaced by the application
int main() { return 0; }
