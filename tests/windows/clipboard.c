/* Prints the text on the Windows clipboard as UTF-8: what a message box
   copies with Ctrl+C, for a test to read. Exit status 1 when there is none. */
#include <stdio.h>
#include <windows.h>

int main(void)
{
    if (!OpenClipboard(NULL))
        return 1;
    int status = 1;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t *text = data ? GlobalLock(data) : NULL;
    if (text) {
        int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
        char *utf8 = n > 0 ? HeapAlloc(GetProcessHeap(), 0, (SIZE_T)n) : NULL;
        if (utf8 && WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, n, NULL, NULL) == n) {
            fwrite(utf8, 1, (size_t)(n - 1), stdout);
            status = 0;
        }
        if (utf8)
            HeapFree(GetProcessHeap(), 0, utf8);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return status;
}
