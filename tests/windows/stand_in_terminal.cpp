// Plays a running MetaTrader terminal for the terminal scan under Wine: copied into
// C:\Program Files\MetaTrader 5\ as terminal64.exe, it only runs until the file named by
// its argument exists.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    // Polled: the file comes from the Linux side, which has no Windows event to set.
    while (::GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES)
        ::Sleep(100);
    return 0;
}
