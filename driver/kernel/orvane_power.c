// SPDX-License-Identifier: GPL-2.0
/*
 * The packs as the system's own batteries: one power supply per pack
 * (ORVANE-A, ORVANE-B, ORVANE-C, type battery, scope system) and one for
 * the external power (ORVANE-AC, type mains). Values and rules come from
 * the shared pack rules (orvane_pack.h), the ones Tesl shows.
 *
 * Cost on the EC:
 * - a property read refreshes its pack at most once a second: the power
 *   status byte and the pack's 22 bytes (one transaction each, each under
 *   the device mutex, so ioctls run between them); a uevent's dozen
 *   properties are one refresh. An EC that does not answer costs one failed
 *   refresh a second per pack read, and the last values stand.
 * - a poll reads the power status byte alone every 2 s (one transaction,
 *   none when a property read took it within the second) and raises the class's
 * change event when a pack came or went or the external power changed, so
 * UPower and udev learn of it at once.
 *
 * Locks: the cache mutex below is taken before, and never inside, the
 * device mutex of each EC transaction.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/power_supply.h>
#include <linux/string.h>
#include <linux/workqueue.h>

#include "orvane_pack.h"
#include "orvane_power.h"

#define ORVANE_REFRESH_INTERVAL HZ
#define ORVANE_POLL_INTERVAL	(2 * HZ)

struct orvane_power_pack {
	enum orvane_pack_id id;
	char name[sizeof("ORVANE-A")];
	struct power_supply_desc desc;
	struct power_supply *psy;
	bool present;
	bool valid; /* regs were read since the pack appeared */
	bool tried; /* a refresh ran since the pack appeared */
	unsigned long read_at;
	struct orvane_pack_regs regs;
	int32_t percent; /* stays while the full-charge capacity reads 0 */
	char model_name[ORVANE_PACK_NAME_TEXT_SIZE];
};

struct orvane_power {
	struct mutex lock; /* the cache: status and packs */
	orvane_power_read_fn read;
	u8 status;
	bool status_valid;
	bool status_tried;
	unsigned long status_at;
	struct orvane_power_pack packs[ORVANE_PACK_COUNT];
	struct power_supply_desc ac_desc;
	struct power_supply *ac;
	struct delayed_work poll;
	bool started;
};

static struct orvane_power orvane_power = {
	.lock = __MUTEX_INITIALIZER(orvane_power.lock),
};
static struct orvane_power *const power = &orvane_power;

static char *orvane_pack_names[ORVANE_PACK_COUNT] = { "ORVANE-A", "ORVANE-B",
						      "ORVANE-C" };

static const enum power_supply_property orvane_pack_props[] = {
	POWER_SUPPLY_PROP_STATUS,
	POWER_SUPPLY_PROP_PRESENT,
	POWER_SUPPLY_PROP_TECHNOLOGY,
	POWER_SUPPLY_PROP_SCOPE,
	POWER_SUPPLY_PROP_CAPACITY,
	POWER_SUPPLY_PROP_CHARGE_NOW,
	POWER_SUPPLY_PROP_CHARGE_FULL,
	POWER_SUPPLY_PROP_CHARGE_FULL_DESIGN,
	POWER_SUPPLY_PROP_CURRENT_NOW,
	POWER_SUPPLY_PROP_CYCLE_COUNT,
	POWER_SUPPLY_PROP_TEMP,
	POWER_SUPPLY_PROP_TIME_TO_EMPTY_NOW,
	POWER_SUPPLY_PROP_TIME_TO_FULL_NOW,
	POWER_SUPPLY_PROP_MODEL_NAME,
};

static const enum power_supply_property orvane_ac_props[] = {
	POWER_SUPPLY_PROP_ONLINE,
};

static bool power_read(void *ctx, uint16_t address, uint8_t *value)
{
	return power->read(address, value);
}

/* Raises the change event of a supply that is registered. */
static void power_changed(struct power_supply *psy)
{
	if (psy)
		power_supply_changed(psy);
}

/*
 * A new power status byte: a pack that came or went starts afresh, and the
 * supplies whose state changed raise their change event (none before they
 * are registered). The first byte read changes every supply.
 */
static void power_note_status(u8 status)
{
	bool first = !power->status_valid;
	bool mains =
		first || ((power->status ^ status) & ORVANE_POWER_EXTERNAL);
	int i;

	power->status = status;
	power->status_valid = true;
	for (i = 0; i < ORVANE_PACK_COUNT; i++) {
		struct orvane_power_pack *pack = &power->packs[i];
		bool present = status & ORVANE_PACK_PRESENT(i);

		if (first || present != pack->present) {
			pack->present = present;
			pack->valid = false;
			pack->percent = 0;
		} else if (!mains) {
			continue;
		}
		/* Read afresh: what a pack does changes with the mains. */
		pack->tried = false;
		power_changed(pack->psy);
	}
	if (mains)
		power_changed(power->ac);
}

static void power_refresh_status(bool force)
{
	u8 status = 0;

	if (!force && power->status_tried &&
	    time_before(jiffies, power->status_at + ORVANE_REFRESH_INTERVAL))
		return;
	power->status_tried = true;
	power->status_at = jiffies;
	if (power->read(ORVANE_POWER_STATUS, &status))
		power_note_status(status);
}

static void power_refresh_pack(struct orvane_power_pack *pack)
{
	struct orvane_pack_regs regs = pack->regs;
	struct orvane_pack_values values;

	power_refresh_status(false);
	if (!pack->present)
		return;
	if (pack->tried &&
	    time_before(jiffies, pack->read_at + ORVANE_REFRESH_INTERVAL))
		return;
	pack->tried = true;
	pack->read_at = jiffies;
	if (!orvane_pack_read(power_read, NULL, pack->id, &regs))
		return; /* the last values stand */
	pack->regs = regs;
	pack->valid = true;
	orvane_pack_evaluate(&regs, pack->percent, &values);
	pack->percent = values.percent;
	if (strcmp(pack->model_name, values.model_name))
		strscpy(pack->model_name, values.model_name,
			sizeof(pack->model_name));
}

static int power_supply_status(enum orvane_pack_supply_status status)
{
	switch (status) {
	case ORVANE_SUPPLY_CHARGING:
		return POWER_SUPPLY_STATUS_CHARGING;
	case ORVANE_SUPPLY_DISCHARGING:
		return POWER_SUPPLY_STATUS_DISCHARGING;
	case ORVANE_SUPPLY_FULL:
		return POWER_SUPPLY_STATUS_FULL;
	case ORVANE_SUPPLY_NOT_CHARGING:
	default:
		return POWER_SUPPLY_STATUS_NOT_CHARGING;
	}
}

static int pack_property(struct orvane_power_pack *pack,
			 enum power_supply_property psp,
			 union power_supply_propval *val)
{
	struct orvane_pack_values values;

	switch (psp) {
	case POWER_SUPPLY_PROP_TECHNOLOGY:
		val->intval = POWER_SUPPLY_TECHNOLOGY_LION;
		return 0;
	case POWER_SUPPLY_PROP_SCOPE:
		val->intval = POWER_SUPPLY_SCOPE_SYSTEM;
		return 0;
	case POWER_SUPPLY_PROP_PRESENT:
		power_refresh_status(false);
		val->intval = pack->present;
		return 0;
	default:
		break;
	}

	power_refresh_pack(pack);
	if (!pack->present || !pack->valid)
		return -ENODATA;
	orvane_pack_evaluate(&pack->regs, pack->percent, &values);
	switch (psp) {
	case POWER_SUPPLY_PROP_STATUS:
		val->intval = power_supply_status(values.supply_status);
		return 0;
	case POWER_SUPPLY_PROP_CAPACITY:
		val->intval = values.percent;
		return 0;
	case POWER_SUPPLY_PROP_CHARGE_NOW:
		val->intval = values.charge_now_uah;
		return 0;
	case POWER_SUPPLY_PROP_CHARGE_FULL:
		val->intval = values.charge_full_uah;
		return 0;
	case POWER_SUPPLY_PROP_CHARGE_FULL_DESIGN:
		val->intval = values.charge_full_design_uah;
		return 0;
	case POWER_SUPPLY_PROP_CURRENT_NOW:
		val->intval = values.current_now_ua;
		return 0;
	case POWER_SUPPLY_PROP_CYCLE_COUNT:
		val->intval = values.cycle_count;
		return 0;
	case POWER_SUPPLY_PROP_TEMP:
		val->intval = values.temp_tenths;
		return 0;
	case POWER_SUPPLY_PROP_TIME_TO_EMPTY_NOW:
		if (!values.has_time_to_empty)
			return -ENODATA;
		val->intval = values.time_to_empty_s;
		return 0;
	case POWER_SUPPLY_PROP_TIME_TO_FULL_NOW:
		if (!values.has_time_to_full)
			return -ENODATA;
		val->intval = values.time_to_full_s;
		return 0;
	case POWER_SUPPLY_PROP_MODEL_NAME:
		val->strval = pack->model_name;
		return 0;
	default:
		return -EINVAL;
	}
}

static int orvane_pack_get_property(struct power_supply *psy,
				    enum power_supply_property psp,
				    union power_supply_propval *val)
{
	struct orvane_power_pack *pack = power_supply_get_drvdata(psy);
	int ret;

	if (mutex_lock_killable(&power->lock))
		return -EINTR;
	ret = pack_property(pack, psp, val);
	mutex_unlock(&power->lock);
	return ret;
}

static int orvane_ac_get_property(struct power_supply *psy,
				  enum power_supply_property psp,
				  union power_supply_propval *val)
{
	int ret = 0;

	if (psp != POWER_SUPPLY_PROP_ONLINE)
		return -EINVAL;
	if (mutex_lock_killable(&power->lock))
		return -EINTR;
	power_refresh_status(false);
	if (power->status_valid)
		val->intval = !!(power->status & ORVANE_POWER_EXTERNAL);
	else
		ret = -ENODATA;
	mutex_unlock(&power->lock);
	return ret;
}

static void orvane_power_poll(struct work_struct *work)
{
	mutex_lock(&power->lock);
	power_refresh_status(false);
	mutex_unlock(&power->lock);
	schedule_delayed_work(&power->poll, ORVANE_POLL_INTERVAL);
}

/*
 * The supplies leave the cache before they are unregistered, so that no
 * change is raised on one that is gone; unregistering may still read
 * properties, which the cache serves.
 */
static void power_unregister(void)
{
	struct power_supply *supplies[ORVANE_PACK_COUNT + 1];
	int i;

	mutex_lock(&power->lock);
	supplies[ORVANE_PACK_COUNT] = power->ac;
	power->ac = NULL;
	for (i = 0; i < ORVANE_PACK_COUNT; i++) {
		supplies[i] = power->packs[i].psy;
		power->packs[i].psy = NULL;
	}
	mutex_unlock(&power->lock);
	for (i = ORVANE_PACK_COUNT; i >= 0; i--) {
		if (supplies[i])
			power_supply_unregister(supplies[i]);
	}
}

int orvane_power_start(struct device *parent, orvane_power_read_fn read)
{
	struct power_supply_config ac_config = {
		.supplied_to = orvane_pack_names,
		.num_supplicants = ORVANE_PACK_COUNT,
	};
	struct power_supply *psy;
	int i;

	power->read = read;
	power->status_valid = false;
	power->status_tried = false;
	INIT_DELAYED_WORK(&power->poll, orvane_power_poll);

	mutex_lock(&power->lock);
	power_refresh_status(true);
	mutex_unlock(&power->lock);

	for (i = 0; i < ORVANE_PACK_COUNT; i++) {
		struct orvane_power_pack *pack = &power->packs[i];
		struct power_supply_config config = { .drv_data = pack };

		pack->id = (enum orvane_pack_id)i;
		strscpy(pack->name, orvane_pack_names[i], sizeof(pack->name));
		pack->desc.name = pack->name;
		pack->desc.type = POWER_SUPPLY_TYPE_BATTERY;
		pack->desc.properties = orvane_pack_props;
		pack->desc.num_properties = ARRAY_SIZE(orvane_pack_props);
		pack->desc.get_property = orvane_pack_get_property;
		psy = power_supply_register(parent, &pack->desc, &config);
		if (IS_ERR(psy)) {
			pr_err("%s: power supply not registered (%ld)\n",
			       pack->name, PTR_ERR(psy));
			power_unregister();
			return PTR_ERR(psy);
		}
		mutex_lock(&power->lock);
		pack->psy = psy;
		mutex_unlock(&power->lock);
	}

	power->ac_desc.name = "ORVANE-AC";
	power->ac_desc.type = POWER_SUPPLY_TYPE_MAINS;
	power->ac_desc.properties = orvane_ac_props;
	power->ac_desc.num_properties = ARRAY_SIZE(orvane_ac_props);
	power->ac_desc.get_property = orvane_ac_get_property;
	psy = power_supply_register(parent, &power->ac_desc, &ac_config);
	if (IS_ERR(psy)) {
		pr_err("ORVANE-AC: power supply not registered (%ld)\n",
		       PTR_ERR(psy));
		power_unregister();
		return PTR_ERR(psy);
	}
	mutex_lock(&power->lock);
	power->ac = psy;
	mutex_unlock(&power->lock);

	power->started = true;
	schedule_delayed_work(&power->poll, ORVANE_POLL_INTERVAL);
	return 0;
}

void orvane_power_stop(void)
{
	if (!power->started)
		return;
	cancel_delayed_work_sync(&power->poll);
	power_unregister();
	power->started = false;
}
