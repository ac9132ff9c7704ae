// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The packs' rules (orvane_pack.h), in the kernel and in user space.
 */
#include "orvane_pack.h"

#ifdef __KERNEL__
#include <linux/math64.h>
#include <linux/string.h>
#else
#include <string.h>
#endif

// Turns one pack's raw EC registers into the values a power supply reports. orvane_pack_read fills
// a register set through a caller's byte-read callback, and orvane_pack_evaluate then derives
// state, percent, scaled units, times and name from it without touching the EC. Nothing is kept
// between calls, so the caller holds the last percent and passes it back in. Evaluate only
// registers whose read returned true.
#define FLOAT_MANTISSA_BITS 24
#define FLOAT_MANTISSA_TOP  (1ull << FLOAT_MANTISSA_BITS)

// A plain 64-bit division does not link in 32-bit kernels, hence the helper there. The divisor
// must not be zero; orvane_pack_percent returns early for a zero full charge.
static uint64_t divide(uint64_t dividend, uint32_t divisor, uint32_t *rest)
{
#ifdef __KERNEL__
	return div_u64_rem(dividend, divisor, rest);
#else
	*rest = (uint32_t)(dividend % divisor);
	return dividend / divisor;
#endif
}

// Position of the highest set bit counted from one: 0 gives 0, 100 gives 7.
static int bit_length(uint64_t value)
{
	int bits = 0;

	while (value) {
		bits++;
		value >>= 1;
	}
	return bits;
}

uint16_t orvane_pack_base(enum orvane_pack_id pack)
{
	switch (pack) {
	case ORVANE_PACK_B:
		return ORVANE_PACK_BASE_B;
	case ORVANE_PACK_C:
		return ORVANE_PACK_BASE_C;
	case ORVANE_PACK_A:
	default:
		return ORVANE_PACK_BASE_A;
	}
}

/*
 * Both operands are exact in single precision (below 2^24). The quotient is
 * m * 2^-k with m of 24 bits, rounded to nearest, ties to even; the product
 * m * 100 (below 2^31) is rounded to 24 bits the same way, leaving
 * p * 2^(s - k); adding one half and truncating is exact in double precision.
 */
int32_t orvane_pack_percent(uint16_t remaining_mah, uint16_t full_mah)
{
	// Traced for 1 of 200: scale ends at 31 and mantissa at 10737418. The product 1073741800 has
	// 30 bits, so shift is 6; the dropped 40 exceeds the tie 32 and rounds 16777215 up to 2^24,
	// which is halved while shift becomes 7. Adding 2^23 and shifting right by 24 gives 1.
	uint64_t mantissa, product, half;
	uint32_t rest;
	int shift = 0, scale;

	if (full_mah == 0)
		return -1;
	if (remaining_mah == 0)
		return 0;
	if (remaining_mah > full_mah)
		return 100; /* the ratio is above 1 and 100 * 1.0f is exact */

	/* 2^23 <= remaining * 2^scale / full < 2^24 */
	scale = 0;
	// Widened to 64 bits because the shifted values pass 32: for 1 of 65535 scale reaches 39.
	while (((uint64_t)remaining_mah << scale) <
	       ((uint64_t)full_mah << (FLOAT_MANTISSA_BITS - 1)))
		scale++;
	mantissa = divide((uint64_t)remaining_mah << scale, full_mah, &rest);
	if (2ull * rest > full_mah ||
	    (2ull * rest == full_mah && (mantissa & 1)))
		mantissa++;
	if (mantissa == FLOAT_MANTISSA_TOP) {
		mantissa >>= 1;
		scale--;
	}

	product = mantissa * 100;
	if (bit_length(product) > FLOAT_MANTISSA_BITS) {
		uint64_t dropped, tie;

		shift = bit_length(product) - FLOAT_MANTISSA_BITS;
		dropped = product & ((1ull << shift) - 1);
		tie = 1ull << (shift - 1);
		product >>= shift;
		if (dropped > tie || (dropped == tie && (product & 1)))
			product++;
		if (product == FLOAT_MANTISSA_TOP) {
			product >>= 1;
			shift++;
		}
	}

	/* floor(product * 2^(shift - scale) + 1/2); the ratio is at most 1 */
	if (shift >= scale)
		return 100;
	// The return above guarantees scale > shift, so neither shift count here is negative.
	half = 1ull << (scale - shift - 1);
	product = (product + half) >> (scale - shift);
	return product > 100 ? 100 : (int32_t)product;
}

enum orvane_pack_state orvane_pack_state(uint16_t current_ma, uint16_t status)
{
	// Current is tested before the status bit, so a pack at 10 mA is in standby even with the
	// discharging bit set; at 11 mA the bit decides.
	if (current_ma <= ORVANE_PACK_STANDBY_CURRENT)
		return ORVANE_PACK_STANDBY;
	if (status & ORVANE_PACK_DISCHARGING)
		return ORVANE_PACK_IN_USE;
	return ORVANE_PACK_CHARGING;
}

void orvane_pack_name_text(const struct orvane_pack_regs *regs, char *text)
{
	size_t out = 0;
	int i;

	// The length is a raw EC byte and can exceed the array, so both bounds are needed.
	for (i = 0; i < regs->name_length && i < ORVANE_PACK_NAME_BYTES; i++) {
		uint8_t ch = regs->name[i];

		if (ch == 0)
			break;
		if (ch < 0x80) {
			text[out++] = (char)ch;
		} else {
			// Latin-1 0xE9 becomes the two bytes 0xC3 0xA9.
			text[out++] = (char)(0xC0 | (ch >> 6));
			text[out++] = (char)(0x80 | (ch & 0x3F));
		}
	}
	text[out] = '\0';
}

static int32_t minutes_to_seconds(uint16_t minutes, bool *known)
{
	*known = minutes != ORVANE_PACK_TIME_NONE;
	// The flag tells a missing estimate from a real zero, since both return 0. The longest
	// estimate, 65534 minutes, is 3932040 seconds and fits.
	return *known ? (int32_t)minutes * 60 : 0;
}

void orvane_pack_evaluate(const struct orvane_pack_regs *regs,
			  int32_t last_percent,
			  struct orvane_pack_values *values)
{
	int32_t percent =
		orvane_pack_percent(regs->remaining_mah, regs->full_mah);

	memset(values, 0, sizeof(*values));
	values->state = orvane_pack_state(regs->current_ma, regs->status);
	// Must be set before the switch, whose standby case reads it to choose between full and not
	// charging.
	values->percent = percent < 0 ? last_percent : percent;
	switch (values->state) {
	case ORVANE_PACK_CHARGING:
		values->supply_status = ORVANE_SUPPLY_CHARGING;
		break;
	case ORVANE_PACK_IN_USE:
		values->supply_status = ORVANE_SUPPLY_DISCHARGING;
		break;
	default:
		values->supply_status = values->percent >= 100
						? ORVANE_SUPPLY_FULL
						: ORVANE_SUPPLY_NOT_CHARGING;
		break;
	}
	// The largest register value, 65535, gives 65535000 here, well inside 32 bits.
	values->charge_now_uah = (int32_t)regs->remaining_mah * 1000;
	values->charge_full_uah = (int32_t)regs->full_mah * 1000;
	values->charge_full_design_uah = ORVANE_PACK_NOMINAL_MAH * 1000;
	values->current_now_ua = (int32_t)regs->current_ma * 1000;
	// The register holds only a magnitude; the sign comes from the state, so a standby pack's
	// small current stays positive.
	if (values->state == ORVANE_PACK_IN_USE)
		values->current_now_ua = -values->current_now_ua;
	values->cycle_count = regs->cycle_count;
	values->temp_tenths = (int32_t)regs->temperature_c * 10;
	values->time_to_empty_s = minutes_to_seconds(
		regs->minutes_to_empty, &values->has_time_to_empty);
	values->time_to_full_s = minutes_to_seconds(regs->minutes_to_full,
						    &values->has_time_to_full);
	orvane_pack_name_text(regs, values->model_name);
}

struct pack_reader {
	orvane_pack_read_fn read;
	void *ctx;
	uint16_t base;
	// Starts true and is only ever cleared, so one failure anywhere marks the whole read as
	// failed.
	bool ok;
};

static uint8_t read_byte(struct pack_reader *reader, uint16_t address)
{
	uint8_t value = 0;

	if (!reader->read(reader->ctx, address, &value)) {
		reader->ok = false;
		return 0;
	}
	return value;
}

// The offset is relative to the pack's block. If one of the two byte reads fails, that half is 0
// and the word is still built.
static uint16_t read_word(struct pack_reader *reader, uint16_t offset)
{
	uint16_t address = (uint16_t)(reader->base + offset);
	uint8_t low = read_byte(reader, address);
	uint8_t high = read_byte(reader, (uint16_t)(address + 1));

	return (uint16_t)(high << 8 | low);
}

bool orvane_pack_read(orvane_pack_read_fn read, void *ctx,
		      enum orvane_pack_id pack, struct orvane_pack_regs *regs)
{
	struct pack_reader reader = {
		.read = read,
		.ctx = ctx,
		.base = orvane_pack_base(pack),
		.ok = true,
	};
	int i;

	// Cleared first so that bytes past the name's length are zero, not left from an earlier read.
	memset(regs->name, 0, sizeof(regs->name));
	regs->name_length = read_byte(
		&reader, (uint16_t)(reader.base + ORVANE_PACK_NAME_LENGTH));
	// A failed length read yields 0, so no characters are read. Their address does not include the
	// pack's base.
	for (i = 0; i < regs->name_length && i < ORVANE_PACK_NAME_BYTES; i++)
		regs->name[i] = read_byte(
			&reader, (uint16_t)(ORVANE_PACK_NAME_CHARS + i));
	regs->cycle_count = read_word(&reader, ORVANE_PACK_CYCLE_COUNT);
	regs->full_mah = read_word(&reader, ORVANE_PACK_FULL_CHARGE);
	regs->current_ma = read_word(&reader, ORVANE_PACK_CURRENT);
	regs->status = read_word(&reader, ORVANE_PACK_STATUS);
	regs->temperature_c = read_byte(
		&reader, (uint16_t)(reader.base + ORVANE_PACK_TEMPERATURE));
	regs->minutes_to_full = read_word(&reader, ORVANE_PACK_TIME_TO_FULL);
	regs->minutes_to_empty = read_word(&reader, ORVANE_PACK_TIME_TO_EMPTY);
	regs->remaining_mah = read_word(&reader, ORVANE_PACK_REMAINING);
	return reader.ok;
}
