/* Quenta: the EC access library of the panel PC.
 *
 * Every program reaches the embedded controller through these exports. Each export that
 * returns int32_t returns non-zero for success and zero for failure; on failure the calling
 * thread's last-error value (Quenta_GetLastError) tells why, with one of these numbers:
 *   6    ERROR_INVALID_HANDLE        the handle was the invalid handle value
 *   1784 ERROR_INVALID_USER_BUFFER   a required buffer pointer was null
 *   87   ERROR_INVALID_PARAMETER     the driver rejected the request (buffer too short, ...)
 *   31   ERROR_GEN_FAILURE           the EC did not answer in time
 *   1    ERROR_INVALID_FUNCTION      the driver does not implement the request
 *   2    ERROR_FILE_NOT_FOUND        the driver's device is missing
 *   5    ERROR_ACCESS_DENIED         the device refuses this account (not in group orvane)
 *   109  ERROR_BROKEN_PIPE           the driver is gone, or ended while a write was with it
 *   121  ERROR_SEM_TIMEOUT           the driver did not answer in time
 *   13   ERROR_INVALID_DATA          the driver's reply was malformed
 *   122  ERROR_INSUFFICIENT_BUFFER   the driver's reply was longer than the buffer
 * Records and blocks are copied in both directions; a failed call leaves them untouched.
 * A handle outlives a restart of the driver: the next call connects again by itself. A read,
 * the version and the blocks are sent once more when the driver ended while they were with
 * it; a write never is.
 */
#ifndef QUENTA_H
#define QUENTA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque pointer-sized handle: NULL means failure, all bits set is the invalid value. */
typedef void* QuentaHandle;
#define QUENTA_INVALID_HANDLE ((QuentaHandle)(intptr_t)-1)

#pragma pack(push, 1)

/* One EC byte transfer: address bits 15..8, bits 7..0, and the byte read or to write. */
typedef struct EcByteRecord {
    uint8_t AddrHigh;
    uint8_t AddrLow;
    uint8_t Data;
} EcByteRecord;

/* System power block, 42 bytes. Words are little-endian. */
typedef struct SysPowerInfo {
    uint8_t FwVersionText[8]; /* EC 0x0000-0x0007 */
    uint8_t PowerStatus;      /* EC 0x0010 */
    uint8_t Bat1Cap;          /* EC 0x0011 */
    uint8_t Bat2Cap;          /* EC 0x0012 */
    uint8_t Pad1;             /* zero */
    uint16_t Bat1FullCap;     /* EC 0x0020-0x0021 */
    uint16_t Bat1RemainCap;
    uint16_t Bat1Voltage;
    uint16_t Bat1Temp;
    uint16_t Bat1Current;
    uint16_t Bat1Charging;
    uint16_t Bat2FullCap; /* EC 0x0030-0x0031 */
    uint16_t Bat2RemainCap;
    uint16_t Bat2Voltage;
    uint16_t Bat2Temp;
    uint16_t Bat2Current;
    uint16_t Bat2Charging;
    uint8_t WdgFlag; /* EC 0x0040 */
    uint8_t WdgCount;
    uint8_t DimmingCount;
    uint8_t DimmingRising;
    uint8_t DimmingFalling; /* EC 0x0044 */
    uint8_t Pad2;           /* zero */
} SysPowerInfo;

/* Function and device block, 73 bytes. FDSC[0] (EC 0x0120) is the device switch register:
 * bit 0 WIFI, bit 1 Blue Tooth, bit 2 3.5G, bit 3 RFID. */
typedef struct FunDevInfo {
    uint8_t FDSR[32]; /* EC 0x0100 + i */
    uint8_t FDSC[32]; /* EC 0x0120 + i */
    uint8_t Reg140;   /* EC 0x0140 */
    uint8_t Reg148[4];
    uint8_t Reg14C[4];
} FunDevInfo;

/* Hardware monitor block, 52 bytes. Words hold big-endian EC pairs, stored little-endian. */
typedef struct HWMonitorInfo {
    uint8_t PeciTemp;          /* EC 0x0200 */
    uint8_t CpuTemp[4];        /* EC 0x0208-0x020B */
    uint8_t SystemTemp[4];     /* EC 0x020C-0x020F */
    uint8_t Pad1;              /* zero */
    uint16_t Adc[8];           /* EC 0x0210 + 2k (high), 0x0211 + 2k (low) */
    uint8_t FanConfig[2];      /* EC 0x0220-0x0221 */
    uint16_t FanTachometer[2]; /* EC 0x0226 + 2n (high), 0x0227 + 2n (low) */
    uint8_t FanPwmCtrl[2];     /* EC 0x022E-0x022F */
    uint8_t Fan1TempLimOff;
    uint8_t Fan1TempLimStart;
    uint8_t Fan1StartPWM;
    uint8_t Fan1Slope;
    uint8_t Fan2TempLimOff;
    uint8_t Fan2TempLimStart;
    uint8_t Fan2StartPWM;
    uint8_t Fan2Slope;
    uint8_t Brigtness;      /* EC 0x0240 (spelled so) */
    uint8_t Volume;         /* EC 0x0241 */
    uint16_t ShuntVoltage;  /* EC 0x0250-0x0251 */
    uint16_t BusVoltage;    /* EC 0x0252-0x0253 */
    uint16_t Power;         /* EC 0x0254-0x0255 */
    uint8_t CpuPwrLimit[2]; /* EC 0x0256-0x0257 */
} HWMonitorInfo;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(EcByteRecord) == 3, "EcByteRecord is 3 bytes");
static_assert(sizeof(SysPowerInfo) == 42, "SysPowerInfo is 42 bytes");
static_assert(sizeof(FunDevInfo) == 73, "FunDevInfo is 73 bytes");
static_assert(sizeof(HWMonitorInfo) == 52, "HWMonitorInfo is 52 bytes");
#else
_Static_assert(sizeof(EcByteRecord) == 3, "EcByteRecord is 3 bytes");
_Static_assert(sizeof(SysPowerInfo) == 42, "SysPowerInfo is 42 bytes");
_Static_assert(sizeof(FunDevInfo) == 73, "FunDevInfo is 73 bytes");
_Static_assert(sizeof(HWMonitorInfo) == 52, "HWMonitorInfo is 52 bytes");
#endif

/* Opens the driver's device, installing and starting the driver service first when the device
 * is missing. Returns NULL on failure. */
QuentaHandle Quenta_Open(void);
int32_t Quenta_Close(QuentaHandle handle);
/* Reads the EC byte at the record's address into record->Data (the address is echoed). */
int32_t ReadByte(QuentaHandle handle, EcByteRecord* record);
/* Writes record->Data to the record's address. */
int32_t WriteByte(QuentaHandle handle, EcByteRecord* record);
/* driverVersion: 10 bytes, receives e.g. "V1.4"; libraryVersion: at least 5 bytes, "V1.2". */
int32_t GetECDriverDllVersion(QuentaHandle handle, char* driverVersion, char* libraryVersion);
int32_t GetECSysPowerInfo(QuentaHandle handle, SysPowerInfo* info);
int32_t GetECFunDevInfo(QuentaHandle handle, FunDevInfo* info);
int32_t GetECHWMonitorInfo(QuentaHandle handle, HWMonitorInfo* info);
/* The list read: reads `count` EC bytes (1 <= count <= QUENTA_READ_BYTES_MAX), each its own
 * transaction, in the order given, in one request to the driver; other programs' requests may
 * run between the reads. The list stops at the first read that fails: statuses[i] is
 * QUENTA_READ_OK with values[i] the byte, QUENTA_READ_FAILED (the EC did not answer) or
 * QUENTA_READ_NOT_RUN (after a failed read; values[i] is 0). Returns non-zero when the list ran,
 * whatever its reads said; zero when the call itself failed (87 for a count of 0 or above the
 * maximum, 1784 for a null pointer, or the driver's transport errors above), leaving values
 * and statuses untouched. A driver that does not know the list read is asked once per handle;
 * from then on the list runs as single reads with the same results. Sent once more, like a
 * read, when the driver ended while it was with it. */
#define QUENTA_READ_BYTES_MAX 256
#define QUENTA_READ_OK 0
#define QUENTA_READ_FAILED 1
#define QUENTA_READ_NOT_RUN 2
int32_t Quenta_ReadBytes(QuentaHandle handle, const uint16_t* addresses, uint32_t count,
                         uint8_t* values, uint8_t* statuses);
/* The calling thread's last-error value. */
uint32_t Quenta_GetLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* QUENTA_H */
