/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The EC transaction and the dispatch of the six control codes, written once
 * for both drivers: the kernel module (driver/kernel/) and the daemon
 * orvane.sys. Neither knows how the other reaches the ports or keeps time:
 * each hands in a small table of port and wait operations.
 *
 * One transaction moves one byte between the host and one EC address:
 *   drain -> command 0x88 -> address high -> address low -> data in or out,
 * with a wait before each step. A failed wait ends the transaction at once;
 * nothing is retried or undone (the drain of the next transaction discards
 * whatever the EC delivers late).
 *
 * Nothing here locks: the caller holds its one dispatch lock around every
 * call, so at most one wait is in progress at any time.
 */
#ifndef ORVANE_CORE_H
#define ORVANE_CORE_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ORVANE_EC_DATA_PORT    0x68 /* address bytes, write data, read data */
#define ORVANE_EC_COMMAND_PORT 0x6C /* status on read, command on write */
#define ORVANE_EC_STATUS_OBF   0x01 /* a byte waits for the host */
#define ORVANE_EC_STATUS_IBF   0x02 /* the EC has not taken our byte */
#define ORVANE_EC_CMD_TRANSFER 0x88 /* opens a read or a write */
#define ORVANE_EC_WRITE_MARK   0x80 /* bit 7 of the address high byte */

#define ORVANE_POLL_BUDGET   5000  /* counted waits: status polls per wait */
#define ORVANE_TIMED_WAIT_US 20000 /* timed waits: one-shot timer per wait */

#define ORVANE_VERSION_COUNTED "V1.4"
#define ORVANE_VERSION_TIMED   "V1.2"

/* Block sizes, and the largest reply any control code gives. */
#define ORVANE_SYS_POWER_INFO_SIZE  42
#define ORVANE_FUN_DEV_INFO_SIZE    73
#define ORVANE_HW_MONITOR_INFO_SIZE 52
#define ORVANE_MAX_REPLY_SIZE	    ORVANE_FUN_DEV_INFO_SIZE

/*
 * The list read: up to ORVANE_READ_LIST_MAX addresses in (two bytes each,
 * address high then low), two bytes per address out (a read status, then
 * the byte read or zero). Each read is its own transaction: the caller
 * takes its dispatch lock around each one, so other requests run between
 * them. The list stops at the first read that fails; that one says
 * ORVANE_READ_FAILED and the ones after it ORVANE_READ_NOT_RUN.
 */
#define ORVANE_READ_LIST_MAX 256
#define ORVANE_READ_OK	     0x00 /* the byte was read */
#define ORVANE_READ_FAILED   0x01 /* the EC did not answer in time */
#define ORVANE_READ_NOT_RUN  0x02 /* after a failed read: not attempted */

/* Kernel statuses a request completes with. */
#define ORVANE_STATUS_SUCCESS		0x00000000u
#define ORVANE_STATUS_UNSUCCESSFUL	0xC0000001u
#define ORVANE_STATUS_NOT_IMPLEMENTED	0xC0000002u
#define ORVANE_STATUS_INVALID_PARAMETER 0xC000000Du

/* Device type 0x8824, buffered, any access, functions 0x801..0x807. */
#define ORVANE_CONTROL_CODE(function)	((0x8824u << 16) | ((function) << 2))
#define ORVANE_IOCTL_EC_READ_BYTE	ORVANE_CONTROL_CODE(0x801u)
#define ORVANE_IOCTL_EC_WRITE_BYTE	ORVANE_CONTROL_CODE(0x802u)
#define ORVANE_IOCTL_EC_GET_VERSION	ORVANE_CONTROL_CODE(0x803u)
#define ORVANE_IOCTL_EC_SYS_POWER_INFO	ORVANE_CONTROL_CODE(0x804u)
#define ORVANE_IOCTL_EC_FUN_DEV_INFO	ORVANE_CONTROL_CODE(0x805u)
#define ORVANE_IOCTL_EC_HW_MONITOR_INFO ORVANE_CONTROL_CODE(0x806u)
#define ORVANE_IOCTL_EC_READ_BYTES	ORVANE_CONTROL_CODE(0x807u)

enum orvane_wait_kind {
	ORVANE_WAIT_COUNTED, /* a fixed number of status polls per wait */
	ORVANE_WAIT_TIMED,   /* a one-shot timer per wait */
};

enum orvane_wait_condition {
	ORVANE_WAIT_DRAINED_OUTPUT, /* output empty; bytes found are discarded
				     */
	ORVANE_WAIT_INPUT_EMPTY,    /* the EC took the last byte we wrote */
	ORVANE_WAIT_OUTPUT_FULL,    /* the EC placed a byte for us */
};

enum orvane_ec_direction {
	ORVANE_EC_READ,
	ORVANE_EC_WRITE,
};

/*
 * What a driver supplies. The timer operations are used by timed waits only:
 * arm_timer starts a one-shot timer of ORVANE_TIMED_WAIT_US whose expiry
 * (on another thread, or in interrupt context) does nothing but set a flag;
 * timed_out reads that flag afresh on every call and clear_timed_out clears
 * it. An expiry already under way when cancel_timer runs may still set it.
 * relax, when given, runs before every status poll of a wait after its
 * first: a kernel offers the CPU to other tasks there. It touches no port.
 */
struct orvane_ec_ops {
	uint8_t (*read_port)(void *ctx, uint16_t port);
	void (*write_port)(void *ctx, uint16_t port, uint8_t value);
	void (*arm_timer)(void *ctx);
	void (*cancel_timer)(void *ctx);
	bool (*timed_out)(void *ctx);
	void (*clear_timed_out)(void *ctx);
	void (*relax)(void *ctx);
};

/*
 * One EC as a driver configures it: the build's column (how a wait is
 * limited, whether writes are marked, the version it answers) and the wait
 * state. Set every field but poll_budget before the first call.
 */
struct orvane_ec {
	const struct orvane_ec_ops *ops;
	void *ctx;
	enum orvane_wait_kind wait_kind;
	bool mark_writes;
	const char *version;
	uint32_t poll_budget;
};

/* The EC byte transfer record: three bytes, no padding. */
struct orvane_ec_record {
	uint8_t addr_high; /* bits 15..8; bit 7 carries the write mark */
	uint8_t addr_low;  /* bits 7..0 */
	uint8_t data;	   /* byte read, or byte to write */
};

bool orvane_ec_condition_holds(enum orvane_wait_condition condition,
			       uint8_t status);

/* True when the condition came true within the wait's limit. */
bool orvane_ec_wait(struct orvane_ec *ec, enum orvane_wait_condition condition);

/* Runs one transaction on the record in place. False on a time-out. */
bool orvane_ec_transfer(struct orvane_ec *ec,
			enum orvane_ec_direction direction,
			struct orvane_ec_record *record);

/* Reads one EC byte; *value changes only on success. */
bool orvane_ec_read_byte(struct orvane_ec *ec, uint16_t address,
			 uint8_t *value);

/*
 * ORs EC[high_address] << 8 and then EC[low_address] into *word (which the
 * caller zeroed); stops at the first failed read.
 */
bool orvane_ec_read_word(struct orvane_ec *ec, uint16_t high_address,
			 uint16_t low_address, uint16_t *word);

/*
 * The three information blocks, one read transaction per byte. Each fill
 * zeroes its whole block first (pad bytes stay zero) and stops at the first
 * failed read. The block must hold the block's size.
 */
bool orvane_fill_sys_power_info(struct orvane_ec *ec, uint8_t *block);
bool orvane_fill_fun_dev_info(struct orvane_ec *ec, uint8_t *block);
bool orvane_fill_hw_monitor_info(struct orvane_ec *ec, uint8_t *block);

/*
 * Serves one device control request in the buffered-transfer model: one
 * system buffer carries the input in and the output back. The buffer holds
 * max(input_length, output_length) bytes, zero-filled past the input, or at
 * least ORVANE_MAX_REPLY_SIZE of them (no code reads more than the 3-byte
 * record nor writes more than its reply); `capacity` is its real size.
 * Returns the completion status and sets *information to the byte count the
 * caller receives (0 on failure). Create, close and the dispatch lock are
 * the caller's.
 */
uint32_t orvane_device_control(struct orvane_ec *ec, uint32_t control_code,
			       uint8_t *system_buffer, size_t capacity,
			       uint32_t input_length, uint32_t output_length,
			       uint32_t *information);

/*
 * The list read (ORVANE_IOCTL_EC_READ_BYTES) is not served by
 * orvane_device_control, which runs under one hold of the caller's lock: it
 * runs one read per call of orvane_read_list_step, and the caller takes its
 * lock around each call only, so other requests run between the reads.
 *
 * The list works in place in the system buffer: entry i holds address i
 * (high, low) until its read has run, then its result (status, byte).
 * orvane_read_list_begin checks the request without touching a port:
 * STATUS_INVALID_PARAMETER for an empty or odd input, more than
 * ORVANE_READ_LIST_MAX addresses, an output length under 2n or a buffer
 * (`capacity`) under 2n; otherwise STATUS_SUCCESS, and the list is set up.
 * The request then completes with STATUS_SUCCESS and information 2n,
 * whatever its reads said.
 */
struct orvane_read_list {
	uint8_t *entries; /* the system buffer */
	uint32_t count;	  /* addresses in the list */
	uint32_t next;	  /* the next read to run; count once done */
};

uint32_t orvane_read_list_begin(struct orvane_read_list *list,
				uint8_t *system_buffer, size_t capacity,
				uint32_t input_length, uint32_t output_length);

/*
 * Runs the list's next read, one transaction. A failed read ends the list:
 * it says ORVANE_READ_FAILED and every later one ORVANE_READ_NOT_RUN, with
 * their bytes zero. Returns true while reads remain.
 */
bool orvane_read_list_step(struct orvane_ec *ec, struct orvane_read_list *list);

static inline bool orvane_read_list_done(const struct orvane_read_list *list)
{
	return list->next >= list->count;
}

/* The byte count the request completes with: two per address. */
static inline uint32_t
orvane_read_list_information(const struct orvane_read_list *list)
{
	return 2 * list->count;
}

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_CORE_H */
