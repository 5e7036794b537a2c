"""Stands in for the mail program: writes its argument vector as JSON.

mail_stub.py OUT [ARG ...]: writes the list [ARG, ...] to OUT as JSON,
through a temporary file and a rename, so that a reader sees it whole.
"""

import json
import os
import sys

out = sys.argv[1]
with open(out + ".tmp", "w", encoding="utf-8") as f:
    json.dump(sys.argv[2:], f)
os.rename(out + ".tmp", out)
