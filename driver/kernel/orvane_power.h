/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The packs and the external power in the kernel's power-supply class:
 * ORVANE-A, ORVANE-B, ORVANE-C (batteries) and ORVANE-AC (mains).
 */
#ifndef ORVANE_POWER_H
#define ORVANE_POWER_H

#include <linux/device.h>
#include <linux/types.h>

/*
 * One EC byte read, as one transaction under the device's mutex; false when
 * the EC did not answer (or the caller was killed while it waited).
 */
typedef bool (*orvane_power_read_fn)(u16 address, u8 *value);

/* Registers the four supplies under `parent` and starts the status poll. */
int orvane_power_start(struct device *parent, orvane_power_read_fn read);

/* Stops the poll and unregisters the supplies; nothing reads after it. */
void orvane_power_stop(void);

#endif /* ORVANE_POWER_H */
