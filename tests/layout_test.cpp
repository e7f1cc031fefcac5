// Does nothing: the empty main returns 0, which means success.
int main(){}
