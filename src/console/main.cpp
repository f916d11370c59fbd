// quarrion: the unattended worker's entry point.
#include "console/startup.h"

int main(int argc, char** argv)
{
    console_wire_services();
    return console_main(argc, argv);
}
