// SPDX-License-Identifier: GPL-2.0
/*
 * ORVANE: the panel PC's embedded controller as a character device.
 *
 * The module owns the EC's I/O ports 0x68 (data) and 0x6C (status/command),
 * or an in-kernel simulated EC (backend=sim), and serves the six control
 * codes and the list read as ioctls on /dev/ORVANE (orvane_ioctl.h). The
 * transaction and the dispatch are the driver core shared with the daemon
 * orvane.sys; this file gives it the ports, the 20 ms one-shot timer and the
 * one mutex that is held for the whole of every request (for each read of a
 * list read), so that the EC traffic of all processes never interleaves.
 *
 * Module parameters:
 *   backend=raw|sim   the real ports (default) or the simulated EC
 *   timed_waits=0|1   0: counted waits, marked writes, "V1.4" (default)
 *                     1: a 20 ms timer per wait, unmarked writes, "V1.2"
 *   power_supply=1|0  1: the packs and the external power as power
 *                     supplies ORVANE-A/B/C and ORVANE-AC (default,
 *                     orvane_power.c); 0: none, Tesl alone shows them
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/version.h>

#include "orvane_core.h"
#include "orvane_ioctl.h"
#include "orvane_power.h"
#include "orvane_sim.h"

#define ORVANE_PORT_FIRST ORVANE_EC_DATA_PORT
#define ORVANE_PORT_COUNT (ORVANE_EC_COMMAND_PORT - ORVANE_EC_DATA_PORT + 1)

static char *backend = "raw";
module_param(backend, charp, 0444);
MODULE_PARM_DESC(backend,
		 "raw: the EC's I/O ports 0x68-0x6C; sim: simulated EC");

static bool timed_waits;
module_param(timed_waits, bool, 0444);
MODULE_PARM_DESC(
	timed_waits,
	"0: counted waits, marked writes, V1.4; 1: 20 ms timed waits, V1.2");

static bool power_supply = true;
module_param(power_supply, bool, 0444);
MODULE_PARM_DESC(power_supply,
		 "1: the packs and the mains in /sys/class/power_supply "
		 "(ORVANE-A/B/C, ORVANE-AC); 0: only Tesl shows them");

struct orvane_kdev {
	struct mutex lock; /* held for the whole of every request */
	struct orvane_ec ec;
	struct hrtimer timer;
	u8 timed_out; /* set by the timer's expiry, cleared by the wait */
	struct orvane_sim *sim;
	bool region_held;
};

/* One device; static, so that its parameter can be read during unload. */
static struct orvane_kdev orvane_dev = {
	.lock = __MUTEX_INITIALIZER(orvane_dev.lock),
};
static struct orvane_kdev *const orvane = &orvane_dev;

/* Port accesses of the simulated EC that did not fit the transfer. */
static int sim_interleaved_get(char *buffer, const struct kernel_param *kp)
{
	unsigned int count = 0;

	mutex_lock(&orvane->lock);
	if (orvane->sim)
		count = orvane_sim_interleaved(orvane->sim);
	mutex_unlock(&orvane->lock);
	return sysfs_emit(buffer, "%u\n", count);
}

static const struct kernel_param_ops sim_interleaved_ops = {
	.get = sim_interleaved_get,
};

module_param_cb(sim_interleaved, &sim_interleaved_ops, NULL, 0444);
MODULE_PARM_DESC(sim_interleaved,
		 "simulated EC: port accesses that interleaved transfers");

static u8 raw_read_port(void *ctx, u16 port)
{
	return inb(port);
}

static void raw_write_port(void *ctx, u16 port, u8 value)
{
	outb(value, port);
}

static u8 sim_read_port(void *ctx, u16 port)
{
	return orvane_sim_read_port(((struct orvane_kdev *)ctx)->sim, port);
}

static void sim_write_port(void *ctx, u16 port, u8 value)
{
	orvane_sim_write_port(((struct orvane_kdev *)ctx)->sim, port, value);
}

/*
 * A slow EC can keep a request polling for up to five waits per transaction
 * and 73 transactions per block: between polls the CPU is offered to other
 * tasks, as it would be taken from a preempted daemon. A timed wait still
 * ends when its timer fires.
 */
static void orvane_relax(void *ctx)
{
	cond_resched();
}

static enum hrtimer_restart orvane_timeout(struct hrtimer *timer)
{
	struct orvane_kdev *dev =
		container_of(timer, struct orvane_kdev, timer);

	smp_store_release(&dev->timed_out, 1);
	return HRTIMER_NORESTART;
}

static void orvane_arm_timer(void *ctx)
{
	struct orvane_kdev *dev = ctx;

	hrtimer_start(&dev->timer,
		      ns_to_ktime(ORVANE_TIMED_WAIT_US * NSEC_PER_USEC),
		      HRTIMER_MODE_REL);
}

/* Waits for an expiry already running, which may still set the flag. */
static void orvane_cancel_timer(void *ctx)
{
	hrtimer_cancel(&((struct orvane_kdev *)ctx)->timer);
}

static bool orvane_timed_out(void *ctx)
{
	return smp_load_acquire(&((struct orvane_kdev *)ctx)->timed_out) != 0;
}

static void orvane_clear_timed_out(void *ctx)
{
	smp_store_release(&((struct orvane_kdev *)ctx)->timed_out, 0);
}

static const struct orvane_ec_ops raw_ops = {
	.read_port = raw_read_port,
	.write_port = raw_write_port,
	.arm_timer = orvane_arm_timer,
	.cancel_timer = orvane_cancel_timer,
	.timed_out = orvane_timed_out,
	.clear_timed_out = orvane_clear_timed_out,
	.relax = orvane_relax,
};

static const struct orvane_ec_ops sim_ops = {
	.read_port = sim_read_port,
	.write_port = sim_write_port,
	.arm_timer = orvane_arm_timer,
	.cancel_timer = orvane_cancel_timer,
	.timed_out = orvane_timed_out,
	.clear_timed_out = orvane_clear_timed_out,
	.relax = orvane_relax,
};

/* Create and close only succeed, but wait behind a running request. */
static int orvane_open(struct inode *inode, struct file *file)
{
	if (mutex_lock_killable(&orvane->lock))
		return -EINTR;
	mutex_unlock(&orvane->lock);
	return 0;
}

static int orvane_release(struct inode *inode, struct file *file)
{
	mutex_lock(&orvane->lock);
	mutex_unlock(&orvane->lock);
	return 0;
}

/*
 * The list read: the addresses are copied in and the list checked before
 * any lock is taken, then each read holds the mutex for itself alone, so
 * other requests run between the reads of a list; the results go out once
 * the list is done.
 */
static long orvane_read_list_ioctl(struct orvane_ioc_call __user *user_call,
				   struct orvane_ioc_call *call)
{
	struct orvane_read_list list;
	u32 status = ORVANE_STATUS_INVALID_PARAMETER;
	u32 information = 0;
	long ret = 0;
	u8 *buffer;

	buffer = kzalloc(2 * ORVANE_READ_LIST_MAX, GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;
	if (call->output_length <= ORVANE_IOC_MAX_LENGTH &&
	    call->input_length <= 2 * ORVANE_READ_LIST_MAX) {
		if (call->input_length &&
		    copy_from_user(buffer, u64_to_user_ptr(call->input),
				   call->input_length)) {
			ret = -EFAULT;
			goto out;
		}
		status = orvane_read_list_begin(
			&list, buffer, 2 * ORVANE_READ_LIST_MAX,
			call->input_length, call->output_length);
	}
	if (status == ORVANE_STATUS_SUCCESS) {
		bool more = true;

		while (more) {
			if (mutex_lock_killable(&orvane->lock)) {
				ret = -EINTR;
				goto out;
			}
			more = orvane_read_list_step(&orvane->ec, &list);
			mutex_unlock(&orvane->lock);
		}
		information = orvane_read_list_information(&list);
	}

	if (information &&
	    copy_to_user(u64_to_user_ptr(call->output), buffer, information)) {
		ret = -EFAULT;
		goto out;
	}
	call->status = status;
	call->information = information;
	if (copy_to_user(user_call, call, sizeof(*call)))
		ret = -EFAULT;
out:
	kfree(buffer);
	return ret;
}

/*
 * One request: the input is copied in before the lock is taken and the
 * output copied back after it is released, so a caller's page fault never
 * holds up the EC. No code reads more than the 3-byte record or writes more
 * than its reply, so a buffer of the largest reply serves every length.
 */
static long orvane_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *user_call = (void __user *)arg;
	u8 buffer[ORVANE_MAX_REPLY_SIZE];
	struct orvane_ioc_call call;
	u32 information = 0;
	u32 status;
	u32 code;

	if (_IOC_TYPE(cmd) != ORVANE_IOC_TYPE ||
	    _IOC_DIR(cmd) != (_IOC_READ | _IOC_WRITE) ||
	    _IOC_SIZE(cmd) != sizeof(call))
		return -ENOTTY;
	if (copy_from_user(&call, user_call, sizeof(call)))
		return -EFAULT;

	code = ORVANE_CONTROL_CODE(ORVANE_IOC_FUNCTION_BASE + _IOC_NR(cmd));
	if (code == ORVANE_IOCTL_EC_READ_BYTES)
		return orvane_read_list_ioctl(user_call, &call);
	memset(buffer, 0, sizeof(buffer));
	if (call.output_length > ORVANE_IOC_MAX_LENGTH ||
	    call.input_length > ORVANE_IOC_MAX_LENGTH) {
		status = ORVANE_STATUS_INVALID_PARAMETER;
	} else {
		size_t in = min_t(size_t, call.input_length, sizeof(buffer));

		if (in &&
		    copy_from_user(buffer, u64_to_user_ptr(call.input), in))
			return -EFAULT;
		if (mutex_lock_killable(&orvane->lock))
			return -EINTR;
		status = orvane_device_control(
			&orvane->ec, code, buffer, sizeof(buffer),
			call.input_length, call.output_length, &information);
		mutex_unlock(&orvane->lock);
	}

	/* A reply never carries more than the caller's buffer holds. */
	information = min(information, call.output_length);
	if (information &&
	    copy_to_user(u64_to_user_ptr(call.output), buffer, information))
		return -EFAULT;
	call.status = status;
	call.information = information;
	if (copy_to_user(user_call, &call, sizeof(call)))
		return -EFAULT;
	return 0;
}

static const struct file_operations orvane_fops = {
	.owner = THIS_MODULE,
	.open = orvane_open,
	.release = orvane_release,
	.unlocked_ioctl = orvane_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice orvane_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "ORVANE",
	.fops = &orvane_fops,
	.mode = 0600, /* the udev rule gives the group orvane access */
};

/* One EC byte for the power supplies: one transaction under the mutex. */
static bool orvane_power_read_byte(u16 address, u8 *value)
{
	bool read;

	if (mutex_lock_killable(&orvane->lock))
		return false;
	read = orvane_ec_read_byte(&orvane->ec, address, value);
	mutex_unlock(&orvane->lock);
	return read;
}

static int orvane_start_backend(struct orvane_kdev *dev)
{
	if (!strcmp(backend, "sim")) {
		dev->sim = orvane_sim_create(!timed_waits);
		if (!dev->sim)
			return -ENOMEM;
		dev->ec.ops = &sim_ops;
		return 0;
	}
	if (strcmp(backend, "raw")) {
		pr_err("backend=%s: expected raw or sim\n", backend);
		return -EINVAL;
	}
	if (!request_region(ORVANE_PORT_FIRST, ORVANE_PORT_COUNT, "orvane")) {
		pr_err("I/O ports 0x%x-0x%x are in use\n", ORVANE_PORT_FIRST,
		       ORVANE_PORT_FIRST + ORVANE_PORT_COUNT - 1);
		return -EBUSY;
	}
	dev->region_held = true;
	dev->ec.ops = &raw_ops;
	return 0;
}

static void orvane_stop_backend(struct orvane_kdev *dev)
{
	struct orvane_sim *sim;

	if (dev->region_held)
		release_region(ORVANE_PORT_FIRST, ORVANE_PORT_COUNT);
	dev->region_held = false;
	mutex_lock(&dev->lock);
	sim = dev->sim;
	dev->sim = NULL;
	mutex_unlock(&dev->lock);
	orvane_sim_destroy(sim);
}

static int __init orvane_init(void)
{
	struct orvane_kdev *dev = orvane;
	int ret;

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 13, 0)
	hrtimer_setup(&dev->timer, orvane_timeout, CLOCK_MONOTONIC,
		      HRTIMER_MODE_REL);
#else
	hrtimer_init(&dev->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	dev->timer.function = orvane_timeout;
#endif
	dev->ec.ctx = dev;
	dev->ec.wait_kind =
		timed_waits ? ORVANE_WAIT_TIMED : ORVANE_WAIT_COUNTED;
	dev->ec.mark_writes = !timed_waits;
	dev->ec.version =
		timed_waits ? ORVANE_VERSION_TIMED : ORVANE_VERSION_COUNTED;

	ret = orvane_start_backend(dev);
	if (ret)
		return ret;
	ret = misc_register(&orvane_misc);
	if (ret) {
		orvane_stop_backend(dev);
		return ret;
	}
	if (power_supply) {
		ret = orvane_power_start(orvane_misc.this_device,
					 orvane_power_read_byte);
		if (ret) {
			misc_deregister(&orvane_misc);
			hrtimer_cancel(&dev->timer);
			orvane_stop_backend(dev);
			return ret;
		}
	}
	pr_info("/dev/ORVANE ready: %s backend, %s waits, %s%s\n",
		dev->sim ? "simulated" : "port",
		timed_waits ? "timed" : "counted", dev->ec.version,
		power_supply ? ", power supplies ORVANE-A/B/C/AC" : "");
	return 0;
}

/*
 * Runs only once every handle is closed: each open file holds a reference
 * on the module, so an unload with handles open is refused ("in use").
 */
static void __exit orvane_exit(void)
{
	struct orvane_kdev *dev = orvane;

	orvane_power_stop();
	misc_deregister(&orvane_misc);
	hrtimer_cancel(&dev->timer);
	orvane_stop_backend(dev);
}

module_init(orvane_init);
module_exit(orvane_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("ORVANE panel PC embedded controller access");
MODULE_VERSION("1.0");
