#!/usr/bin/env python3
"""The layering check against tiny trees, each with one fault (or none)."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


def tree(files):
    """A source root holding `files` (path: text); removed with the test."""
    root = tempfile.TemporaryDirectory()
    for path, text in files.items():
        full = os.path.join(root.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


class CheckLayers(unittest.TestCase):
    def errors(self, files):
        with tree(files) as root:
            return check_layers.check(root)

    def test_a_tree_that_keeps_the_layers_passes(self):
        self.assertEqual(self.errors({
            "platform/abi.h": "#include <cstdint>\n",
            "platform/win32/lock.cpp": '#include "platform/abi.h"\n#include <windows.h>\n',
            "policy/choices.h": '#include "platform/abi.h"\n',
            "core/state.h": '#include "platform/abi.h"\n#include "policy/choices.h"\n#include <atomic>\n',
            "core/state.cpp": '#include "core/state.h"\n',
            "spatial/mix.cpp": '#include "spatial/mix.h"\n#include "core/state.h"\n',
            "spatial/mix.h": "",
            "samples/pool.cpp": '#include "spatial/mix.h"\n#include "pool.h"\n',
            "samples/pool.h": "",
            "provider/activation.cpp": '#include "samples/pool.h"\n#include "settings/file.h"\n',
            "settings/file.h": "",
        }), [])

    def test_each_fault_is_named_with_file_and_line(self):
        cases = [
            ("a folder above its own",
             {"core/state.cpp": '#include "core/state.h"\n#include "samples/pool.h"\n', "core/state.h": "",
              "samples/pool.h": ""},
             ['core/state.cpp:2: includes "samples/pool.h": core may not include samples (above its own)']),
            ("a peer not in the table",
             {"spatial/mix.cpp": '\n#include "reverb/rooms.h"\n', "reverb/rooms.h": ""},
             ['spatial/mix.cpp:2: includes "reverb/rooms.h": spatial may not include reverb '
              '(not in its table of allowed directions)']),
            ("the platform reaching up",
             {"platform/posix/hooks.cpp": '#include "provider/registration.h"\n', "provider/registration.h": ""},
             ['platform/posix/hooks.cpp:1: includes "provider/registration.h": platform/posix may not include '
              'provider (above its own)']),
            ("the policy reaching up into the core",
             {"policy/choices.cpp": '#include "core/state.h"\n', "core/state.h": ""},
             ['policy/choices.cpp:1: includes "core/state.h": policy may not include core (above its own)']),
            ("the platform reaching up into the policy",
             {"platform/services.h": '#include "policy/facts.h"\n', "policy/facts.h": ""},
             ['platform/services.h:1: includes "policy/facts.h": platform may not include policy (above its own)']),
            ("a system header outside the platform",
             {"provider/library.cpp": "#include <windows.h>\n"},
             ["provider/library.cpp:1: includes <windows.h>: system and engine headers belong in platform/"]),
            ("a standard header that reaches the system",
             {"core/gate.cpp": "#include <atomic>\n#include <thread>\n"},
             ["core/gate.cpp:2: includes <thread>: system and engine headers belong in platform/"]),
            ("an engine header outside the platform",
             {"spatial/mix.cpp": "#include <F3DAudio.h>\n"},
             ["spatial/mix.cpp:1: includes <F3DAudio.h>: system and engine headers belong in platform/"]),
            ("a folder nobody placed",
             {"engine/state.cpp": '#include "core/state.h"\n', "core/state.h": ""},
             ["engine/state.cpp:1: folder engine is not in the table of layers"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.errors(files), expected)

    def test_modules_that_include_each_other(self):
        errors = self.errors({
            "samples/pool.h": "",
            "samples/pool.cpp": '#include "samples/pool.h"\n#include "samples/playback.h"\n',
            "samples/playback.h": "",
            "samples/playback.cpp": '#include "samples/playback.h"\n\n#include "samples/pool.h"\n',
        })
        self.assertEqual(errors, [
            "samples/playback.cpp:3: samples/playback -> samples/pool -> samples/playback include each other "
            "(samples/playback.cpp:3, samples/pool.cpp:2)"])

    def test_a_longer_loop_across_folders(self):
        errors = self.errors({
            "core/gate.cpp": '#include "core/voices.h"\n',
            "core/voices.h": "",
            "core/voices.cpp": '#include "core/state.h"\n',
            "core/state.h": "",
            "core/state.cpp": '#include "core/gate.h"\n',
            "core/gate.h": "",
        })
        self.assertEqual(len(errors), 1)
        self.assertIn("core/gate -> core/voices -> core/state -> core/gate include each other", errors[0])

    def test_the_command_fails_on_a_fault_and_passes_without(self):
        with tree({"core/a.cpp": '#include "provider/b.h"\n', "provider/b.h": ""}) as root:
            self.assertEqual(check_layers.main(["check_layers.py", root]), 1)
        with tree({"core/a.cpp": '#include "platform/b.h"\n', "platform/b.h": ""}) as root:
            self.assertEqual(check_layers.main(["check_layers.py", root]), 0)


if __name__ == "__main__":
    unittest.main()
