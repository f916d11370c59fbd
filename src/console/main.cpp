// quarrion: the unattended worker's entry point.
#include <cstdio>

int main(int, char**)
{
    std::printf("quarrion version 24.13\n");
    return 0;
}
