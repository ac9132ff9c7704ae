// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Firmware of the simulated EC. Every byte the host writes is taken at once
 * (input buffer never full); a read places its byte in the output buffer
 * as soon as the address is complete. Callers serialise all access.
 */
#include <linux/slab.h>
#include <linux/vmalloc.h>

#include "orvane_core.h"
#include "orvane_sim.h"

#define SIM_REGISTERS 0x10000

enum sim_phase {
	SIM_IDLE,
	SIM_AWAIT_HIGH,
	SIM_AWAIT_LOW,
	SIM_READ_PENDING,
	SIM_AWAIT_WRITE_DATA,
};

struct orvane_sim {
	u8 *registers;
	bool marked_writes;
	enum sim_phase phase;
	u8 addr_high;
	u16 address;
	bool output_full;
	u8 output;
	unsigned int interleaved;
};

struct orvane_sim *orvane_sim_create(bool marked_writes)
{
	struct orvane_sim *sim = kzalloc(sizeof(*sim), GFP_KERNEL);

	if (!sim)
		return NULL;
	sim->registers = vzalloc(SIM_REGISTERS);
	if (!sim->registers) {
		kfree(sim);
		return NULL;
	}
	sim->marked_writes = marked_writes;
	return sim;
}

void orvane_sim_destroy(struct orvane_sim *sim)
{
	if (!sim)
		return;
	vfree(sim->registers);
	kfree(sim);
}

unsigned int orvane_sim_interleaved(const struct orvane_sim *sim)
{
	return sim->interleaved;
}

static void place_output(struct orvane_sim *sim, u8 value)
{
	sim->output = value;
	sim->output_full = true;
}

static void address_complete(struct orvane_sim *sim, u8 addr_low)
{
	sim->address = (u16)((sim->addr_high << 8) | addr_low);
	if (sim->marked_writes && (sim->addr_high & ORVANE_EC_WRITE_MARK)) {
		sim->address &= 0x7FFF;
		sim->phase = SIM_AWAIT_WRITE_DATA;
		return;
	}
	place_output(sim, sim->registers[sim->address]);
	sim->phase = SIM_READ_PENDING;
}

static void write_data(struct orvane_sim *sim, u8 value)
{
	switch (sim->phase) {
	case SIM_AWAIT_HIGH:
		sim->addr_high = value;
		sim->phase = SIM_AWAIT_LOW;
		return;
	case SIM_AWAIT_LOW:
		address_complete(sim, value);
		return;
	case SIM_AWAIT_WRITE_DATA:
		sim->registers[sim->address] = value;
		sim->phase = SIM_IDLE;
		return;
	case SIM_READ_PENDING:
		if (!sim->marked_writes) {
			/* A data byte instead of a read: the pending byte is
			 * dropped and the data stored.
			 */
			sim->output_full = false;
			sim->registers[sim->address] = value;
			sim->phase = SIM_IDLE;
			return;
		}
		break;
	case SIM_IDLE:
		break;
	}
	sim->interleaved++;
}

static void write_command(struct orvane_sim *sim, u8 value)
{
	if (value != ORVANE_EC_CMD_TRANSFER)
		return;
	/*
	 * A host that polled in vain for the byte of a read the firmware took
	 * as a write (0x8000 and above on the counted build) left that
	 * transfer for a reason the EC can tell.
	 */
	if (sim->phase != SIM_IDLE && sim->phase != SIM_AWAIT_WRITE_DATA)
		sim->interleaved++;
	sim->output_full = false;
	sim->phase = SIM_AWAIT_HIGH;
}

u8 orvane_sim_read_port(struct orvane_sim *sim, u16 port)
{
	if (port == ORVANE_EC_COMMAND_PORT)
		return sim->output_full ? ORVANE_EC_STATUS_OBF : 0;
	if (port != ORVANE_EC_DATA_PORT)
		return 0xFF;
	if (!sim->output_full) {
		sim->interleaved++;
		return 0xFF;
	}
	sim->output_full = false;
	if (sim->phase == SIM_READ_PENDING)
		sim->phase = SIM_IDLE;
	return sim->output;
}

void orvane_sim_write_port(struct orvane_sim *sim, u16 port, u8 value)
{
	if (port == ORVANE_EC_COMMAND_PORT)
		write_command(sim, value);
	else if (port == ORVANE_EC_DATA_PORT)
		write_data(sim, value);
}
