/* Stands in for a MetaTrader terminal under Wine: a Windows program that only waits. */
#include <windows.h>

int main(void)
{
    Sleep(600000);
    return 0;
}
