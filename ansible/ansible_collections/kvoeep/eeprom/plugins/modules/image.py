#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# Brings the EEPROM of KVO chips to a golden image through the installed kvoeep's JSON results.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: image
short_description: Keep the EEPROM of KVO chips equal to a golden image
version_added: "1.0.0"
description:
  - Drives the C(kvoeep) program installed on the managed host through its JSON results
    (C(--json)) to compare, load or save the configuration EEPROM of KVO PCI and PCI Express
    chips.
  - With C(state=loaded) every selected chip is verified against the golden image first and
    loaded only when it differs, so a chip that already holds the image is not written.
  - A golden image whose length differs from the chip's image (what a save of the chip
    writes) is refused before anything is written.
  - Chips are selected by bus address (C(device)) or by chip type (C(chip_type)), which takes
    every chip of that type that C(kvoeep --list --json) shows.
author:
  - KvoEep developers
requirements:
  - C(kvoeep) on the managed host, with C(--json) results for save, load and verify
options:
  device:
    description:
      - Bus address of the chip, C(BB:SS.F) or C(DDDD:BB:SS.F), in hexadecimal.
      - Exactly one of C(device) and C(chip_type) is given.
    type: str
  chip_type:
    description:
      - Chip type in hexadecimal (C(2620) or C(0x2620)); every chip of that type on the host
        is selected. No chip of that type is a failure.
    type: str
  golden:
    description:
      - Path of the golden image on the managed host. Required unless C(state=saved).
    type: path
  state:
    description:
      - C(loaded) makes the EEPROM equal the golden image (a verify, then a load only when it
        differs).
      - C(verified) only compares, and fails when any chip differs.
      - C(saved) saves the EEPROM into C(dest); the file is replaced only when its contents
        change.
    type: str
    choices: [loaded, verified, saved]
    default: loaded
  dest:
    description:
      - Where C(state=saved) saves. A file for one chip; when C(dest) is a folder, or
        C(chip_type) is given, the folder into which each chip's EEPROM is saved as
        C(DDDD-BB-SS.F.bin).
    type: path
  backup_dir:
    description:
      - Folder for a backup of the EEPROM taken right before any load, named by host, chip
        address and time (C(HOST-DDDD-BB-SS.F-YYYYMMDDTHHMMSSZ.bin)). Made when it does not
        exist. No backup is taken when nothing is loaded.
    type: path
  changed_only:
    description:
      - Load with C(--changed-only), writing only the values that differ.
    type: bool
    default: true
  binary:
    description:
      - The C(kvoeep) program, a name looked up in the path or a path.
    type: str
    default: kvoeep
  machine:
    description:
      - A machine file of the simulated bench; sets C(KVOEEP_MACHINE) for every run of
        C(kvoeep), which then drives the bench instead of the host's hardware.
    type: path
notes:
  - Check mode verifies and reports what a load would change; it writes nothing, neither to
    a chip nor to C(dest) or C(backup_dir).
  - Diff mode gives, for each chip, the number of values that differ from the golden image
    before and after the run.
  - Another C(kvoeep) run on the same chip makes the task fail (the chip is in use); runs on
    different chips go on together.
attributes:
  check_mode:
    description: Verifies and reports what would change; writes nothing.
    support: full
  diff_mode:
    description: Gives each chip's number of differing values before and after.
    support: full
"""

EXAMPLES = r"""
- name: Every 0x2620 switch holds the golden image, with a backup before any load
  kvoeep.eeprom.image:
    chip_type: "2620"
    golden: /srv/eeprom/switch-2620.bin
    backup_dir: /var/backups/kvoeep

- name: One chip by its address, only compared
  kvoeep.eeprom.image:
    device: "0000:04:00.0"
    golden: /srv/eeprom/switch-2620.bin
    state: verified

- name: Save a chip's EEPROM
  kvoeep.eeprom.image:
    device: "02:00.0"
    state: saved
    dest: /var/lib/kvoeep/local-bus.bin

- name: Rehearse on the simulated bench
  kvoeep.eeprom.image:
    chip_type: "4726"
    golden: /srv/eeprom/local-bus-4726.bin
    machine: /srv/bench/bench.toml
"""

RETURN = r"""
chips:
  description: One entry per selected chip, in the order they were handled.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: The chip's bus address, C(DDDD:BB:SS.F).
      type: str
      sample: "0000:04:00.0"
    chip_type:
      description: The chip type in hexadecimal.
      type: str
      sample: "2620"
    result:
      description:
        - C(ok) the EEPROM equals the golden image; C(differs) it does not (with
          C(state=verified), or in check mode where a load would follow); C(loaded) the golden
          image was loaded; C(saved) the EEPROM was saved (C(ok) when C(dest) already held
          it); C(failed) the chip could not be handled.
      type: str
      sample: loaded
    differences:
      description: The number of values that differed from the golden image when it was
        verified (0 for a save).
      type: int
      sample: 3
    backup:
      description: Path of the backup taken before the load; null when none was taken.
      type: str
      sample: /var/backups/kvoeep/host1-0000-04-00.0-20270102T220500Z.bin
    dest:
      description: Where the EEPROM was saved (C(state=saved) only).
      type: str
      sample: /var/lib/kvoeep/local-bus.bin
    messages:
      description: The error and warning lines kvoeep gave for the chip, without their prefix.
      type: list
      elements: str
msg:
  description: What happened, in one line.
  returned: always
  type: str
"""

import filecmp
import json
import os
import re
import socket
import time

from ansible.module_utils.basic import AnsibleModule

# BB:SS.F or DDDD:BB:SS.F, hexadecimal.
ADDRESS = re.compile(r"^(?:([0-9A-Fa-f]{4}):)?([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2})\.([0-7])$")
SLOTS = 32  # slot numbers 00 to 1f


class Kvoeep(object):
    """The installed kvoeep, one run per call, its JSON result parsed."""

    def __init__(self, module):
        self.module = module
        binary = module.params["binary"]
        if "/" in binary:
            self.binary = binary
        else:
            self.binary = module.get_bin_path(binary, required=True)
        self.environ = {}
        if module.params["machine"]:
            self.environ["KVOEEP_MACHINE"] = module.params["machine"]

    def run(self, args):
        command = [self.binary] + args + ["--json"]
        rc, out, err = self.module.run_command(command, environ_update=self.environ)
        try:
            result = json.loads(out)
        except ValueError:
            self.module.fail_json(
                msg="%s gave no JSON result (exit status %d): %s"
                % (" ".join(command), rc, last_line(err)),
                rc=rc,
                stdout=out,
                stderr=err,
            )
        return result, rc, err

    def chips_of_type(self, chip_type):
        listed, rc, err = self.run(["--list"])
        if rc != 0 or not isinstance(listed, list):
            self.module.fail_json(
                msg="kvoeep --list failed (exit status %d): %s" % (rc, last_line(err)),
                rc=rc,
                stderr=err,
            )
        return [
            "%s:%s" % (entry.get("domain", "0000"), entry["address"])
            for entry in listed
            if normal_chip_type(entry.get("chip_type", "")) == chip_type
        ]


def last_line(text):
    """The last line kvoeep said, passing over its closing halt line."""
    lines = [line.strip() for line in (text or "").splitlines() if line.strip()]
    lines = [line for line in lines if not line.startswith("-- KvoEep halted")] or lines
    return lines[-1] if lines else "no message"


def normal_chip_type(text):
    text = str(text).strip().lower()
    if text.startswith("0x"):
        text = text[2:]
    return text.zfill(4)


def normal_address(module, text):
    match = ADDRESS.match(text.strip())
    if not match or int(match.group(3), 16) >= SLOTS:
        module.fail_json(msg="device %r is not a bus address BB:SS.F or DDDD:BB:SS.F" % text)
    domain, bus, slot, function = match.groups()
    return ("%s:%s:%s.%s" % (domain or "0000", bus, slot, function)).lower()


def differing_values(count):
    if count == 1:
        return "1 value differs from the golden image\n"
    return "%d values differ from the golden image\n" % count


def file_name_of(address):
    return address.replace(":", "-")


def failure_text(result, err):
    messages = result.get("messages") or []
    return "; ".join(messages) if messages else last_line(err)


class Chip(object):
    """One chip's entry in the result, and its runs of kvoeep."""

    def __init__(self, task, address):
        self.task = task
        self.entry = {
            "address": address,
            "chip_type": None,
            "result": None,
            "differences": 0,
            "backup": None,
            "messages": [],
        }

    @property
    def address(self):
        return self.entry["address"]

    def run(self, args):
        result, rc, err = self.task.kvoeep.run(args + ["--device", self.address])
        if result.get("chip_type"):
            self.entry["chip_type"] = result["chip_type"]
        self.entry["messages"].extend(result.get("messages") or [])
        return result, rc, err

    def fail(self, why):
        self.entry["result"] = "failed"
        self.task.failures.append("%s: %s" % (self.address, why))

    def save_into(self, path):
        result, rc, err = self.run(["--save", path])
        if result.get("result") != "ok" or rc != 0:
            self.fail("the save failed: " + failure_text(result, err))
            return None
        return result

    def image_length(self):
        probe = os.path.join(self.task.module.tmpdir, "chip-%s.bin" % file_name_of(self.address))
        try:
            if not self.save_into(probe):
                return None
            return os.path.getsize(probe)
        finally:
            if os.path.exists(probe):
                os.remove(probe)

    def differences(self, golden):
        result, rc, err = self.run(["--verify", golden])
        outcome = result.get("result")
        if outcome == "ok" and rc == 0:
            return 0
        if outcome == "differs":
            return len(result.get("differences") or []) or 1
        self.fail("the verify failed: " + failure_text(result, err))
        return None

    def load(self, golden, backup):
        args = ["--load", golden]
        if self.task.module.params["changed_only"]:
            args.append("--changed-only")
        if backup:
            args += ["--backup", backup]
        result, rc, err = self.run(args)
        if result.get("backup"):
            self.entry["backup"] = result["backup"]
        if result.get("result") != "ok" or rc != 0:
            self.fail("the load failed: " + failure_text(result, err))
            return False
        return True


class ImageTask(object):
    """The module's run: select the chips, then bring each to the state asked for."""

    def __init__(self, module):
        self.module = module
        self.params = module.params
        self.kvoeep = Kvoeep(module)
        self.failures = []
        self.changed = False
        self.diff = []
        self.host = socket.gethostname().split(".")[0] or "host"

    def addresses(self):
        if self.params["device"]:
            return [normal_address(self.module, self.params["device"])]
        chip_type = normal_chip_type(self.params["chip_type"])
        found = self.kvoeep.chips_of_type(chip_type)
        if not found:
            self.module.fail_json(msg="no chip of type %s on this host" % chip_type, chips=[])
        return found

    def golden_length(self):
        golden = self.params["golden"]
        if not os.path.isfile(golden):
            self.module.fail_json(msg="golden image %s is not a file on this host" % golden)
        return os.path.getsize(golden)

    def backup_path(self, chip):
        folder = self.params["backup_dir"]
        if not folder:
            return None
        if not os.path.isdir(folder):
            os.makedirs(folder)
        stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        base = os.path.join(folder, "%s-%s-%s" % (self.host, file_name_of(chip.address), stamp))
        path = base + ".bin"
        count = 1
        while os.path.exists(path):  # never over an earlier backup
            path = "%s-%d.bin" % (base, count)
            count += 1
        return path

    def note_diff(self, chip, before, after):
        if self.module._diff:
            self.diff.append(
                {
                    "before_header": "%s EEPROM" % chip.address,
                    "after_header": "%s EEPROM" % chip.address,
                    "before": differing_values(before),
                    "after": differing_values(after),
                }
            )

    def compare(self, chip, golden, length):
        """The number of differing values, or None when the chip failed or was refused."""
        chip_length = chip.image_length()
        if chip_length is None:
            return None
        if chip_length != length:
            chip.fail(
                "the golden image %s is %d bytes but the chip's image is %d bytes: refused, "
                "nothing was written" % (golden, length, chip_length)
            )
            return None
        count = chip.differences(golden)
        if count is not None:
            chip.entry["differences"] = count
        return count

    def bring_to_golden(self, chip, load):
        golden = self.params["golden"]
        count = self.compare(chip, golden, self.golden_length())
        if count is None:
            return
        if count == 0:
            chip.entry["result"] = "ok"
            self.note_diff(chip, 0, 0)
            return
        chip.entry["result"] = "differs"
        if not load:
            self.note_diff(chip, count, count)
            return
        self.changed = True
        self.note_diff(chip, count, 0)
        if self.module.check_mode:
            return
        if chip.load(golden, self.backup_path(chip)):
            chip.entry["result"] = "loaded"

    def save(self, chip, into_folder):
        dest = self.params["dest"]
        if into_folder:
            dest = os.path.join(dest, file_name_of(chip.address) + ".bin")
        chip.entry["dest"] = dest
        folder = os.path.dirname(os.path.abspath(dest))
        scratch = self.module.tmpdir if self.module.check_mode else folder
        fresh = os.path.join(scratch, ".kvoeep-save-%s.bin" % file_name_of(chip.address))
        try:
            if not chip.save_into(fresh):
                return
            if os.path.isfile(dest) and filecmp.cmp(fresh, dest, shallow=False):
                chip.entry["result"] = "ok"
                return
            chip.entry["result"] = "saved"
            self.changed = True
            if not self.module.check_mode:
                os.rename(fresh, dest)
        finally:
            if os.path.exists(fresh):
                os.remove(fresh)

    def run(self):
        state = self.params["state"]
        chips = [Chip(self, address) for address in self.addresses()]
        into_folder = state == "saved" and (
            bool(self.params["chip_type"]) or os.path.isdir(self.params["dest"])
        )
        for chip in chips:
            if state == "saved":
                self.save(chip, into_folder)
            else:
                self.bring_to_golden(chip, load=state == "loaded")
        entries = [chip.entry for chip in chips]
        result = {"changed": self.changed, "chips": entries}
        if self.diff:
            result["diff"] = self.diff
        if self.failures:
            self.module.fail_json(msg="; ".join(self.failures), **result)
        differing = [chip.address for chip in chips if chip.entry["result"] == "differs"]
        if state == "verified" and differing:
            self.module.fail_json(
                msg="differs from the golden image: %s" % ", ".join(differing), **result
            )
        self.module.exit_json(msg=self.summary(entries), **result)

    def summary(self, entries):
        counts = {}
        for entry in entries:
            counts[entry["result"]] = counts.get(entry["result"], 0) + 1
        return ", ".join("%d %s" % (counts[name], name) for name in sorted(counts))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            device=dict(type="str"),
            chip_type=dict(type="str"),
            golden=dict(type="path"),
            state=dict(type="str", default="loaded", choices=["loaded", "verified", "saved"]),
            dest=dict(type="path"),
            backup_dir=dict(type="path"),
            changed_only=dict(type="bool", default=True),
            binary=dict(type="str", default="kvoeep"),
            machine=dict(type="path"),
        ),
        mutually_exclusive=[("device", "chip_type")],
        required_one_of=[("device", "chip_type")],
        required_if=[
            ("state", "loaded", ("golden",)),
            ("state", "verified", ("golden",)),
            ("state", "saved", ("dest",)),
        ],
        supports_check_mode=True,
    )
    ImageTask(module).run()


if __name__ == "__main__":
    main()
