#include <cstdio>
int main() { std::puts("tavik"); return 0; }
