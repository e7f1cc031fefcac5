// Does nothing and exits with 0, which main returns by default.
int main(){}
