/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/* clang-format off */
/*
 * The ioctls of the ORVANE kernel driver's character device /dev/ORVANE.
 *
 * Each of the six control codes is one ioctl. A call carries what one
 * message of the daemon's device socket carries (orvane_wire.h): the
 * caller's output buffer length, the input bytes, and back the completion
 * status (NTSTATUS) with the byte count written to the output buffer. The
 * bytes in and out are the wire's bytes.
 *
 *   ioctl number                control code   input            output
 *   ORVANE_IOC_READ_BYTE        0x88242004     EcByteRecord     3 bytes
 *   ORVANE_IOC_WRITE_BYTE       0x88242008     EcByteRecord     3 (up to output_length)
 *   ORVANE_IOC_GET_VERSION      0x8824200C     none             5: "V1.4" or "V1.2", zero
 *   ORVANE_IOC_SYS_POWER_INFO   0x88242010     none             42
 *   ORVANE_IOC_FUN_DEV_INFO     0x88242014     none             73
 *   ORVANE_IOC_HW_MONITOR_INFO  0x88242018     none             52
 *   ORVANE_IOC_READ_BYTES       0x8824201C     2 per address    2 per address
 *
 * The list read (orvane_core.h, orvane_wire.h) runs each read as its own
 * transaction, taking the device's lock per read.
 *
 * The ioctl's number nr stands for the control code of function 0x800 + nr,
 * so any nr of this type and size reaches the dispatch, and a function it
 * does not serve completes with STATUS_INVALID_PARAMETER as on the socket.
 *
 * The ioctl itself returns 0 whenever the request was dispatched, whatever
 * its status; -1 with errno EFAULT for an unreadable call structure or
 * buffer (an unreadable input reaches no port; an unwritable output is found
 * only after the request ran, so a write may have reached the EC), EINTR
 * when the caller was killed while it waited for the device, ENOTTY for a
 * foreign ioctl. Lengths above ORVANE_IOC_MAX_LENGTH
 * complete with STATUS_INVALID_PARAMETER and touch no port. On a status
 * other than success, information is 0 and the output buffer is untouched.
 * Opening and closing the device are the create and close requests.
 */
#ifndef ORVANE_IOCTL_H
#define ORVANE_IOCTL_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define ORVANE_KERNEL_DEVICE_PATH "/dev/ORVANE"

/* The largest output or input length a call may announce (as on the wire). */
#define ORVANE_IOC_MAX_LENGTH (64u * 1024u)

struct orvane_ioc_call {
	__u32 output_length;	/* in: size of the buffer at `output` */
	__u32 input_length;	/* in: number of bytes at `input` */
	__u64 input;		/* in: user address of the input bytes */
	__u64 output;		/* in: user address of the output buffer */
	__u32 status;		/* out: NTSTATUS of the request */
	__u32 information;	/* out: bytes written at `output` */
};

#define ORVANE_IOC_TYPE 0x88
#define ORVANE_IOC_FUNCTION_BASE 0x800

#define ORVANE_IOC(nr) _IOWR(ORVANE_IOC_TYPE, (nr), struct orvane_ioc_call)
#define ORVANE_IOC_READ_BYTE ORVANE_IOC(0x01)
#define ORVANE_IOC_WRITE_BYTE ORVANE_IOC(0x02)
#define ORVANE_IOC_GET_VERSION ORVANE_IOC(0x03)
#define ORVANE_IOC_SYS_POWER_INFO ORVANE_IOC(0x04)
#define ORVANE_IOC_FUN_DEV_INFO ORVANE_IOC(0x05)
#define ORVANE_IOC_HW_MONITOR_INFO ORVANE_IOC(0x06)
#define ORVANE_IOC_READ_BYTES ORVANE_IOC(0x07)

/* The ioctl for a control code of device type 0x8824, function 0x800..0x8ff. */
#define ORVANE_IOC_FOR_CONTROL_CODE(code) \
	ORVANE_IOC((((code) >> 2) & 0xFFFu) - ORVANE_IOC_FUNCTION_BASE)

#endif /* ORVANE_IOCTL_H */
/* clang-format on */
