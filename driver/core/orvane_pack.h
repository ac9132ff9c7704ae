/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The battery packs as the EC holds them, and the rules that turn their
 * registers into what a user sees: the percent, the state (in use, standby,
 * charging) and the name. Written once for the kernel module's power
 * supplies (driver/kernel/orvane_power.c); the battery manager Tesl reads
 * the same registers (manager/core/pack_registers.h) with the same rules,
 * which the table test tests/core/pack_rules_test.cpp holds to the same
 * answers, and the booted-kernel test checks against Tesl itself.
 *
 *   register                     EC value            power-supply property
 *   0x0010 bit 0                 external power      ORVANE-AC online
 *   0x0010 bits 1..3             pack A, B, C there  present
 *   block + 0x14 (word)          current, mA         current_now (uA, < 0 out)
 *   block + 0x1E (word)          remaining, mAh      charge_now (uAh)
 *   block + 0x20 (word)          full charge, mAh    charge_full (uAh)
 *   (nominal 7800 mAh)                               charge_full_design
 *   block + 0x24 (word)          minutes to empty    time_to_empty_now (s)
 *   block + 0x26 (word)          minutes to full     time_to_full_now (s)
 *                                65535: none         (property absent)
 *   block + 0x2C (low byte)      bit 6 discharging   status (with the current)
 *   block + 0x2E (word)          cycle count         cycle_count
 *   block + 0x3A (byte)          degrees Celsius     temp (tenths of a degree)
 *   block + 0x3B (byte)          name length         model_name with
 *   0x0400.. (bytes)             name, Latin-1       the characters
 *   remaining / full charge      percent, rounded    capacity
 *
 * Pack blocks: A at 0x0700, C at 0x0740, B at 0x0780. Words are little
 * endian: the low byte at the even address, both bytes always read.
 */
#ifndef ORVANE_PACK_H
#define ORVANE_PACK_H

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

#define ORVANE_POWER_STATUS	  0x0010
#define ORVANE_POWER_EXTERNAL	  0x01
#define ORVANE_PACK_PRESENT(pack) ((uint8_t)(0x02 << (pack)))

#define ORVANE_PACK_BASE_A 0x0700
#define ORVANE_PACK_BASE_B 0x0780
#define ORVANE_PACK_BASE_C 0x0740

#define ORVANE_PACK_CURRENT	  0x14
#define ORVANE_PACK_REMAINING	  0x1E
#define ORVANE_PACK_FULL_CHARGE	  0x20
#define ORVANE_PACK_TIME_TO_EMPTY 0x24
#define ORVANE_PACK_TIME_TO_FULL  0x26
#define ORVANE_PACK_STATUS	  0x2C
#define ORVANE_PACK_CYCLE_COUNT	  0x2E
#define ORVANE_PACK_TEMPERATURE	  0x3A
#define ORVANE_PACK_NAME_LENGTH	  0x3B

#define ORVANE_PACK_DISCHARGING 0x40 /* in the status word's low byte */

#define ORVANE_PACK_NAME_CHARS 0x0400 /* shared by every pack */
#define ORVANE_PACK_NAME_BYTES 6
/* The name as UTF-8: two bytes at most per Latin-1 character, and a zero. */
#define ORVANE_PACK_NAME_TEXT_SIZE (2 * ORVANE_PACK_NAME_BYTES + 1)

#define ORVANE_PACK_NOMINAL_MAH	    7800
#define ORVANE_PACK_STANDBY_CURRENT 10	  /* mA: at or below, the pack idles */
#define ORVANE_PACK_TIME_NONE	    65535 /* minutes: the EC has no estimate */

#define ORVANE_PACK_COUNT 3

enum orvane_pack_id {
	ORVANE_PACK_A = 0,
	ORVANE_PACK_B = 1,
	ORVANE_PACK_C = 2,
};

/* Numbered as Tesl's PackState, which also travels on the LAN. */
enum orvane_pack_state {
	ORVANE_PACK_NOT_PRESENT = 0,
	ORVANE_PACK_IN_USE = 1,
	ORVANE_PACK_STANDBY = 2,
	ORVANE_PACK_CHARGING = 3,
};

/* One pack's registers as read. */
struct orvane_pack_regs {
	uint16_t current_ma; /* magnitude */
	uint16_t remaining_mah;
	uint16_t full_mah;
	uint16_t minutes_to_empty;
	uint16_t minutes_to_full;
	uint16_t status;
	uint16_t cycle_count;
	uint8_t temperature_c;
	uint8_t name_length;
	uint8_t name[ORVANE_PACK_NAME_BYTES]; /* past the length: zero */
};

/* What the power-supply class reports for a present pack. */
enum orvane_pack_supply_status {
	ORVANE_SUPPLY_CHARGING,
	ORVANE_SUPPLY_DISCHARGING,
	ORVANE_SUPPLY_NOT_CHARGING,
	ORVANE_SUPPLY_FULL,
};

struct orvane_pack_values {
	enum orvane_pack_state state;
	enum orvane_pack_supply_status supply_status;
	int32_t percent;
	int32_t charge_now_uah;
	int32_t charge_full_uah;
	int32_t charge_full_design_uah;
	int32_t current_now_ua; /* negative while the pack discharges */
	int32_t cycle_count;
	int32_t temp_tenths;
	bool has_time_to_empty;
	int32_t time_to_empty_s;
	bool has_time_to_full;
	int32_t time_to_full_s;
	char model_name[ORVANE_PACK_NAME_TEXT_SIZE];
};

/* The EC address of the pack's block. */
uint16_t orvane_pack_base(enum orvane_pack_id pack);

/*
 * remaining / full in percent as the packs' gauges round it: the ratio in
 * single precision, times 100 in single precision, then rounded half up and
 * capped at 100 (1 of 200 is exactly 0.5 % and shows as 1). Integer
 * arithmetic only, bit for bit the IEEE result. -1 when full is 0 (no
 * percent can be taken: the last one stands).
 */
int32_t orvane_pack_percent(uint16_t remaining_mah, uint16_t full_mah);

/*
 * Standby at or below ORVANE_PACK_STANDBY_CURRENT, otherwise in use when the
 * status word's discharging bit is set, else charging.
 */
enum orvane_pack_state orvane_pack_state(uint16_t current_ma, uint16_t status);

/*
 * The name's characters, Latin-1 turned into UTF-8, up to the length (at
 * most six) or the first zero. `text` holds ORVANE_PACK_NAME_TEXT_SIZE.
 */
void orvane_pack_name_text(const struct orvane_pack_regs *regs, char *text);

/*
 * Everything a present pack reports. `last_percent` is the percent shown
 * before: it stays while the full-charge capacity reads 0. Standby counts
 * as full at 100 percent, else as not charging.
 */
void orvane_pack_evaluate(const struct orvane_pack_regs *regs,
			  int32_t last_percent,
			  struct orvane_pack_values *values);

/* One EC byte read; false when the EC did not answer. */
typedef bool (*orvane_pack_read_fn)(void *ctx, uint16_t address,
				    uint8_t *value);

/*
 * Reads a pack's block and name in Tesl's order (name length and
 * characters, cycle count, full charge, current, status, temperature, the
 * two times, remaining). Every read is attempted; false when any failed
 * (*regs then mixes old and new values and must not be used).
 */
bool orvane_pack_read(orvane_pack_read_fn read, void *ctx,
		      enum orvane_pack_id pack, struct orvane_pack_regs *regs);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_PACK_H */
