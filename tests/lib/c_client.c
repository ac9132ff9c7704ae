/* A C program of the library's callers: the public header builds as C and the exports link with
 * C linkage. Exits 0 when the handle checks answer as documented. */
#include <quenta.h>
#include <stddef.h>

int main(void) {
    EcByteRecord record = {0x00, 0x10, 0x5A};
    char driver[10];
    char library[5] = {0};
    if (ReadByte(QUENTA_INVALID_HANDLE, &record) != 0 || Quenta_GetLastError() != 6)
        return 1;
    if (record.Data != 0x5A)
        return 2;
    if (GetECDriverDllVersion((QuentaHandle)(intptr_t)3, NULL, library) != 0)
        return 3;
    if (Quenta_GetLastError() != 1784 || library[0] != 0)
        return 4;
    (void)driver;
    return 0;
}
