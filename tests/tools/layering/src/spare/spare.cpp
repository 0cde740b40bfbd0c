// A library that nothing includes.
int Spare() { return 2; }
