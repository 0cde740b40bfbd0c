// What only the library above may see.
int HighInternal();
