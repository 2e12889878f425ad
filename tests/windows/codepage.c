/* Prints the code pages that Windows programs see: the ANSI code page (what
   Qt 5 takes as the system's text encoding for files) and the OEM one. */
#include <stdio.h>
#include <windows.h>

int main(void)
{
    printf("ANSI %u OEM %u\n", GetACP(), GetOEMCP());
    return 0;
}
