/*
 * Hands control straight to RunInstall and does nothing else itself.
 */
#include "install/install_run.h"

int main()
{
    RunInstall();
}
