#!/usr/bin/env python3
"""The include check on small trees: a clean one passes, each kind of wrong
include is reported at its line."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import check_includes  # noqa: E402

# A tree that follows the layers.
CLEAN = {
    "platform/sys/result.hpp": "",
    "platform/json/json.hpp": '#include "platform/sys/result.hpp"\n',
    "platform/host/app_handle.hpp": '#include "platform/json/json.hpp"\n',
    "platform/host/builder.cpp": '#include <gtk/gtk.h>\n#include "platform/host/app_handle.hpp"\n',
    "src/records/app_version.hpp": '#include <string_view>\n',
    "src/session/manager.hpp": '#include "src/records/app_version.hpp"\n',
    "src/sync/uploader.cpp": '#include "src/records/app_version.hpp"\n',
    "src/commands/states.hpp": '#include "src/session/manager.hpp"\n',
    "src/commands/pdf/report.cpp": '#include "src/commands/states.hpp"\n',
    "app/context.hpp": '#include "platform/host/app_handle.hpp"\n',
    "src/main/main.cpp": '#include "app/context.hpp"\n#include "platform/host/builder.cpp"\n',
}


def check(extra_files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**CLEAN, **extra_files}.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return check_includes.check(root)


class CheckIncludes(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual(check({}), [])

    def test_each_wrong_include_is_reported(self):
        cases = [
            ("upward", "src/sync/uploader.cpp", '#include <vector>\n#include "app/context.hpp"\n',
             'src/sync/uploader.cpp:2: sync must not include app ("app/context.hpp")'),
            ("sideways", "src/sync/uploader.cpp", '#include "src/session/manager.hpp"\n',
             'src/sync/uploader.cpp:1: sync must not include session ("src/session/manager.hpp")'),
            ("platform into src", "platform/sys/result.hpp", '#include "src/records/app_version.hpp"\n',
             'platform/sys/result.hpp:1: platform/ must not include "src/records/app_version.hpp"'),
            ("toolkit below the window", "src/session/manager.hpp", '#include <gtk/gtk.h>\n',
             "src/session/manager.hpp:1: <gtk/gtk.h> belongs to window host, not session"),
            ("window from the api", "platform/host/app_handle.hpp", '#include "platform/host/builder.cpp"\n',
             'platform/host/app_handle.hpp:1: host api must not include window host ("platform/host/builder.cpp")'),
            ("missing file", "src/main/main.cpp", '#include "src/gone.hpp"\n',
             'src/main/main.cpp:1: "src/gone.hpp" is not a file under the repository root'),
            ("folder in no layer", "src/extra/thing.cpp", "",
             "src/extra/thing.cpp: in no layer (add its folder to LAYERS in tools/check_includes.py)"),
        ]
        for name, path, text, expected in cases:
            with self.subTest(name):
                self.assertIn(expected, check({path: text}))

    def test_circle_between_folders_is_reported(self):
        # The session may include audio; audio including the session back is
        # wrong on its own and closes a circle.
        problems = check({
            "src/audio/stream.hpp": '#include "src/session/manager.hpp"\n',
            "src/session/sink.hpp": '#include "src/audio/stream.hpp"\n',
        })
        self.assertEqual(problems, [
            'src/audio/stream.hpp:1: audio must not include session ("src/session/manager.hpp")',
            "folders include each other in a circle: src/audio -> src/session -> src/audio",
        ])


if __name__ == "__main__":
    unittest.main()
