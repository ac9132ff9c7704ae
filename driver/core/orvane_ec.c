// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Waits on the EC status port and the EC transaction. Every wait is a busy
 * poll; what limits it is the build's column: a count of polls, or a 20 ms
 * one-shot timer whose expiry sets a flag that the loop re-reads each pass.
 */
#include "orvane_core.h"

bool orvane_ec_condition_holds(enum orvane_wait_condition condition,
			       uint8_t status)
{
	switch (condition) {
	case ORVANE_WAIT_DRAINED_OUTPUT:
		return (status & ORVANE_EC_STATUS_OBF) == 0;
	case ORVANE_WAIT_INPUT_EMPTY:
		return (status & ORVANE_EC_STATUS_IBF) == 0;
	case ORVANE_WAIT_OUTPUT_FULL:
		return (status & ORVANE_EC_STATUS_OBF) != 0;
	}
	return false;
}

static uint8_t read_status(struct orvane_ec *ec)
{
	return ec->ops->read_port(ec->ctx, ORVANE_EC_COMMAND_PORT);
}

static void discard_data(struct orvane_ec *ec)
{
	ec->ops->read_port(ec->ctx, ORVANE_EC_DATA_PORT);
}

static void relax(struct orvane_ec *ec)
{
	if (ec->ops->relax)
		ec->ops->relax(ec->ctx);
}

/*
 * The budget is loaded with 5000 at the start of every wait. A condition
 * that comes true on the poll that used up the last unit still fails.
 */
static bool counted_wait(struct orvane_ec *ec,
			 enum orvane_wait_condition condition)
{
	uint8_t status;

	ec->poll_budget = ORVANE_POLL_BUDGET;
	status = read_status(ec);
	while (!orvane_ec_condition_holds(condition, status)) {
		if (ec->poll_budget == 0)
			return false;
		if (condition == ORVANE_WAIT_DRAINED_OUTPUT)
			discard_data(ec);
		ec->poll_budget--;
		relax(ec);
		status = read_status(ec);
	}
	return ec->poll_budget != 0;
}

/*
 * Each wait arms its own timer. The flag is looked at again after the
 * cancel: an expiry that beat the cancel fails the wait even though the
 * condition was met, and a flag left by a late expiry fails the next wait.
 */
static bool timed_wait(struct orvane_ec *ec,
		       enum orvane_wait_condition condition)
{
	const struct orvane_ec_ops *ops = ec->ops;

	ops->arm_timer(ec->ctx);
	for (;;) {
		if (orvane_ec_condition_holds(condition, read_status(ec)))
			break;
		if (ops->timed_out(ec->ctx))
			break;
		if (condition == ORVANE_WAIT_DRAINED_OUTPUT)
			discard_data(ec);
		relax(ec);
	}
	ops->cancel_timer(ec->ctx);
	if (ops->timed_out(ec->ctx)) {
		ops->clear_timed_out(ec->ctx);
		return false;
	}
	return true;
}

bool orvane_ec_wait(struct orvane_ec *ec, enum orvane_wait_condition condition)
{
	if (ec->wait_kind == ORVANE_WAIT_TIMED)
		return timed_wait(ec, condition);
	return counted_wait(ec, condition);
}

static bool wait_input_empty_then_write(struct orvane_ec *ec, uint8_t value)
{
	if (!orvane_ec_wait(ec, ORVANE_WAIT_INPUT_EMPTY))
		return false;
	ec->ops->write_port(ec->ctx, ORVANE_EC_DATA_PORT, value);
	return true;
}

bool orvane_ec_transfer(struct orvane_ec *ec,
			enum orvane_ec_direction direction,
			struct orvane_ec_record *record)
{
	/* The drain is the only preparation before the command byte. */
	if (!orvane_ec_wait(ec, ORVANE_WAIT_DRAINED_OUTPUT))
		return false;
	ec->ops->write_port(ec->ctx, ORVANE_EC_COMMAND_PORT,
			    ORVANE_EC_CMD_TRANSFER);

	/* The mark stays in the caller's record; the firmware strips it. */
	if (direction == ORVANE_EC_WRITE && ec->mark_writes)
		record->addr_high |= ORVANE_EC_WRITE_MARK;
	if (!wait_input_empty_then_write(ec, record->addr_high))
		return false;
	if (!wait_input_empty_then_write(ec, record->addr_low))
		return false;
	if (!orvane_ec_wait(ec, ORVANE_WAIT_INPUT_EMPTY))
		return false;

	if (direction == ORVANE_EC_READ) {
		if (!orvane_ec_wait(ec, ORVANE_WAIT_OUTPUT_FULL))
			return false;
		record->data = ec->ops->read_port(ec->ctx, ORVANE_EC_DATA_PORT);
		return true;
	}
	ec->ops->write_port(ec->ctx, ORVANE_EC_DATA_PORT, record->data);
	return orvane_ec_wait(ec, ORVANE_WAIT_INPUT_EMPTY);
}

bool orvane_ec_read_byte(struct orvane_ec *ec, uint16_t address, uint8_t *value)
{
	struct orvane_ec_record record = {
		.addr_high = (uint8_t)(address >> 8),
		.addr_low = (uint8_t)(address & 0xFF),
		.data = 0,
	};

	if (!orvane_ec_transfer(ec, ORVANE_EC_READ, &record))
		return false;
	*value = record.data;
	return true;
}

bool orvane_ec_read_word(struct orvane_ec *ec, uint16_t high_address,
			 uint16_t low_address, uint16_t *word)
{
	uint8_t high = 0;
	uint8_t low = 0;

	if (!orvane_ec_read_byte(ec, high_address, &high))
		return false;
	*word = (uint16_t)(*word | (high << 8));
	if (!orvane_ec_read_byte(ec, low_address, &low))
		return false;
	*word = (uint16_t)(*word | low);
	return true;
}
