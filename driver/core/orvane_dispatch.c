// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The three information blocks, the six control codes and the list read. Words
 * go into a block little-endian (the host order of every build); which EC
 * address gives the high byte differs per block.
 */
#include "orvane_core.h"

#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

static bool read_bytes(struct orvane_ec *ec, uint8_t *out, uint16_t first,
		       unsigned int count)
{
	unsigned int i;

	for (i = 0; i < count; i++) {
		if (!orvane_ec_read_byte(ec, (uint16_t)(first + i), &out[i]))
			return false;
	}
	return true;
}

static bool read_word(struct orvane_ec *ec, uint8_t *out, uint16_t high,
		      uint16_t low)
{
	uint16_t word = 0;

	if (!orvane_ec_read_word(ec, high, low, &word))
		return false;
	out[0] = (uint8_t)(word & 0xFF);
	out[1] = (uint8_t)(word >> 8);
	return true;
}

/* EC little-endian word at A: the high byte lives at A+1 and is read first. */
static bool ec_le_word(struct orvane_ec *ec, uint8_t *out, uint16_t address)
{
	return read_word(ec, out, (uint16_t)(address + 1), address);
}

/* EC big-endian word at A: the high byte lives at A and is read first. */
static bool ec_be_word(struct orvane_ec *ec, uint8_t *out, uint16_t address)
{
	return read_word(ec, out, address, (uint16_t)(address + 1));
}

/* One battery's words: full, remaining, voltage, temperature, current,
 * charging.
 */
static bool battery_words(struct orvane_ec *ec, uint8_t *out, uint16_t first)
{
	unsigned int k;

	for (k = 0; k < 6; k++) {
		if (!ec_le_word(ec, out + 2 * k, (uint16_t)(first + 2 * k)))
			return false;
	}
	return true;
}

bool orvane_fill_sys_power_info(struct orvane_ec *ec, uint8_t *block)
{
	memset(block, 0, ORVANE_SYS_POWER_INFO_SIZE);
	/* Each battery's capacity byte is read just before its words. */
	return read_bytes(ec, block, 0x0000, 8) &&	     /* FwVersionText */
	       orvane_ec_read_byte(ec, 0x0010, &block[8]) && /* PowerStatus */
	       orvane_ec_read_byte(ec, 0x0011, &block[9]) && /* Bat1Cap */
	       battery_words(ec, block + 12, 0x0020) &&
	       orvane_ec_read_byte(ec, 0x0012, &block[10]) && /* Bat2Cap */
	       battery_words(ec, block + 24, 0x0030) &&
	       read_bytes(ec, block + 36, 0x0040, 5); /* WdgFlag .. Dimming */
}

bool orvane_fill_fun_dev_info(struct orvane_ec *ec, uint8_t *block)
{
	uint16_t i;

	memset(block, 0, ORVANE_FUN_DEV_INFO_SIZE);
	/* The FDSR and FDSC banks are read interleaved, entry by entry. */
	for (i = 0; i < 32; i++) {
		if (!orvane_ec_read_byte(ec, 0x0100 + i, &block[i]))
			return false;
		if (!orvane_ec_read_byte(ec, 0x0120 + i, &block[32 + i]))
			return false;
	}
	if (!orvane_ec_read_byte(ec, 0x0140, &block[64]))
		return false;
	for (i = 0; i < 4; i++) {
		if (!orvane_ec_read_byte(ec, 0x0148 + i, &block[65 + i]))
			return false;
		if (!orvane_ec_read_byte(ec, 0x014C + i, &block[69 + i]))
			return false;
	}
	return true;
}

bool orvane_fill_hw_monitor_info(struct orvane_ec *ec, uint8_t *block)
{
	uint16_t k;

	memset(block, 0, ORVANE_HW_MONITOR_INFO_SIZE);
	if (!orvane_ec_read_byte(ec, 0x0200, &block[0]) || /* PeciTemp */
	    !read_bytes(ec, block + 1, 0x0208, 4) ||	   /* CpuTemp */
	    !read_bytes(ec, block + 5, 0x020C, 4))	   /* SystemTemp */
		return false;
	for (k = 0; k < 8; k++) { /* ADC channels */
		if (!ec_be_word(ec, block + 10 + 2 * k, 0x0210 + 2 * k))
			return false;
	}
	for (k = 0; k < 2; k++) { /* per fan: configuration, tachometer, PWM */
		if (!orvane_ec_read_byte(ec, 0x0220 + k, &block[26 + k]))
			return false;
		if (!ec_be_word(ec, block + 28 + 2 * k, 0x0226 + 2 * k))
			return false;
		if (!orvane_ec_read_byte(ec, 0x022E + k, &block[32 + k]))
			return false;
	}
	return read_bytes(ec, block + 34, 0x0230, 8) && /* fan limits, slopes */
	       orvane_ec_read_byte(ec, 0x0240, &block[42]) && /* Brigtness */
	       orvane_ec_read_byte(ec, 0x0241, &block[43]) && /* Volume */
	       ec_be_word(ec, block + 44, 0x0250) &&	      /* ShuntVoltage */
	       ec_be_word(ec, block + 46, 0x0252) &&	      /* BusVoltage */
	       ec_be_word(ec, block + 48, 0x0254) &&	      /* Power */
	       read_bytes(ec, block + 50, 0x0256, 2);	      /* CpuPwrLimit */
}

static uint32_t read_byte_request(struct orvane_ec *ec, uint8_t *buffer,
				  uint32_t output_length, uint32_t *information)
{
	struct orvane_ec_record record;

	if (output_length < sizeof(record))
		return ORVANE_STATUS_INVALID_PARAMETER;
	memcpy(&record, buffer, sizeof(record));
	if (!orvane_ec_transfer(ec, ORVANE_EC_READ, &record))
		return ORVANE_STATUS_UNSUCCESSFUL;
	memcpy(buffer, &record, sizeof(record));
	*information = sizeof(record);
	return ORVANE_STATUS_SUCCESS;
}

/*
 * The output length is not checked for a write, but the record itself must
 * be there: a shorter input would make the EC write a byte never sent.
 */
static uint32_t write_byte_request(struct orvane_ec *ec, uint8_t *buffer,
				   uint32_t input_length, uint32_t *information)
{
	struct orvane_ec_record record;
	bool ok;

	if (input_length < sizeof(record))
		return ORVANE_STATUS_INVALID_PARAMETER;
	memcpy(&record, buffer, sizeof(record));
	ok = orvane_ec_transfer(ec, ORVANE_EC_WRITE, &record);
	memcpy(buffer, &record, sizeof(record));
	if (!ok)
		return ORVANE_STATUS_UNSUCCESSFUL;
	*information = sizeof(record);
	return ORVANE_STATUS_SUCCESS;
}

static uint32_t version_request(struct orvane_ec *ec, uint8_t *buffer,
				uint32_t output_length, uint32_t *information)
{
	const size_t size = strlen(ec->version) + 1; /* with the zero */

	if (output_length < size)
		return ORVANE_STATUS_INVALID_PARAMETER;
	memcpy(buffer, ec->version, size);
	*information = (uint32_t)size;
	return ORVANE_STATUS_SUCCESS;
}

static uint32_t block_request(struct orvane_ec *ec, uint8_t *buffer,
			      uint32_t output_length, uint32_t size,
			      bool (*fill)(struct orvane_ec *, uint8_t *),
			      uint32_t *information)
{
	if (output_length < size)
		return ORVANE_STATUS_INVALID_PARAMETER;
	if (!fill(ec, buffer))
		return ORVANE_STATUS_UNSUCCESSFUL;
	*information = size;
	return ORVANE_STATUS_SUCCESS;
}

/* The room a code needs in the system buffer. */
static size_t room_needed(uint32_t control_code, uint32_t input_length,
			  uint32_t output_length)
{
	size_t length =
		input_length > output_length ? input_length : output_length;

	if (control_code == ORVANE_IOCTL_EC_WRITE_BYTE &&
	    input_length >= sizeof(struct orvane_ec_record))
		length = sizeof(struct orvane_ec_record);
	return length < ORVANE_MAX_REPLY_SIZE ? length : ORVANE_MAX_REPLY_SIZE;
}

uint32_t orvane_device_control(struct orvane_ec *ec, uint32_t control_code,
			       uint8_t *buffer, size_t capacity,
			       uint32_t input_length, uint32_t output_length,
			       uint32_t *information)
{
	*information = 0;
	if (capacity < room_needed(control_code, input_length, output_length))
		return ORVANE_STATUS_INVALID_PARAMETER;

	switch (control_code) {
	case ORVANE_IOCTL_EC_READ_BYTE:
		return read_byte_request(ec, buffer, output_length,
					 information);
	case ORVANE_IOCTL_EC_WRITE_BYTE:
		return write_byte_request(ec, buffer, input_length,
					  information);
	case ORVANE_IOCTL_EC_GET_VERSION:
		return version_request(ec, buffer, output_length, information);
	case ORVANE_IOCTL_EC_SYS_POWER_INFO:
		return block_request(ec, buffer, output_length,
				     ORVANE_SYS_POWER_INFO_SIZE,
				     orvane_fill_sys_power_info, information);
	case ORVANE_IOCTL_EC_FUN_DEV_INFO:
		return block_request(ec, buffer, output_length,
				     ORVANE_FUN_DEV_INFO_SIZE,
				     orvane_fill_fun_dev_info, information);
	case ORVANE_IOCTL_EC_HW_MONITOR_INFO:
		return block_request(ec, buffer, output_length,
				     ORVANE_HW_MONITOR_INFO_SIZE,
				     orvane_fill_hw_monitor_info, information);
	default:
		return ORVANE_STATUS_INVALID_PARAMETER;
	}
}

uint32_t orvane_read_list_begin(struct orvane_read_list *list, uint8_t *buffer,
				size_t capacity, uint32_t input_length,
				uint32_t output_length)
{
	list->entries = buffer;
	list->count = 0;
	list->next = 0;
	if (input_length == 0 || input_length % 2 != 0 ||
	    input_length > 2 * ORVANE_READ_LIST_MAX ||
	    output_length < input_length || capacity < input_length)
		return ORVANE_STATUS_INVALID_PARAMETER;
	list->count = input_length / 2;
	return ORVANE_STATUS_SUCCESS;
}

bool orvane_read_list_step(struct orvane_ec *ec, struct orvane_read_list *list)
{
	uint8_t *entry;
	uint8_t value = 0;
	uint16_t address;
	uint32_t i;

	if (orvane_read_list_done(list))
		return false;
	entry = list->entries + 2 * list->next;
	address = (uint16_t)((entry[0] << 8) | entry[1]);
	if (orvane_ec_read_byte(ec, address, &value)) {
		entry[0] = ORVANE_READ_OK;
		entry[1] = value;
		list->next++;
		return !orvane_read_list_done(list);
	}
	entry[0] = ORVANE_READ_FAILED;
	entry[1] = 0;
	for (i = list->next + 1; i < list->count; i++) {
		list->entries[2 * i] = ORVANE_READ_NOT_RUN;
		list->entries[2 * i + 1] = 0;
	}
	list->next = list->count;
	return false;
}
