/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The in-kernel simulated EC: a 64 KiB register file behind the port
 * protocol, so that the module can be tested where no EC is. No battery
 * model and no faults; registers are set through the device's own writes.
 */
#ifndef ORVANE_SIM_H
#define ORVANE_SIM_H

#include <linux/types.h>

struct orvane_sim;

/*
 * `marked_writes`: the firmware of the counted build, which tells a write by
 * bit 7 of the address high byte; otherwise every address is first taken as
 * a read and a data byte written instead of read makes it a write.
 */
struct orvane_sim *orvane_sim_create(bool marked_writes);
void orvane_sim_destroy(struct orvane_sim *sim);

u8 orvane_sim_read_port(struct orvane_sim *sim, u16 port);
void orvane_sim_write_port(struct orvane_sim *sim, u16 port, u8 value);

/*
 * Port accesses that did not fit the transfer in progress. Transfers left
 * unfinished for a reason the EC can tell (a host polling for the byte of a
 * read the firmware took as a write) are not counted.
 */
unsigned int orvane_sim_interleaved(const struct orvane_sim *sim);

#endif /* ORVANE_SIM_H */
