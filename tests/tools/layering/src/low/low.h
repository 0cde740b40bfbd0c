// The lower library.
int Low();
