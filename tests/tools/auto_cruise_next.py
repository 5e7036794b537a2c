#!/usr/bin/python3
"""The next auto-cruise run time, computed with zoneinfo as the oracle.

Arguments: zone, now (seconds since 1970), hour, minute, seven day flags
(Monday first). Prints "YYYY-MM-DD HH:MM:SS W" (W: weekday, Sunday 0) in
local time, or "none".
"""
import datetime
import sys
import zoneinfo

zone = zoneinfo.ZoneInfo(sys.argv[1])
now = datetime.datetime.fromtimestamp(int(sys.argv[2]), zone)
hour, minute = int(sys.argv[3]), int(sys.argv[4])
days = [int(d) for d in sys.argv[5:12]]
if not any(days) or not 0 <= hour <= 23 or not 0 <= minute <= 59:
    print("none")
    sys.exit(0)
for step in range(9):
    date = now.date() + datetime.timedelta(days=step)
    target = datetime.datetime(date.year, date.month, date.day, hour, minute, tzinfo=zone)
    if step == 0 and now > target:
        continue
    if days[target.weekday()]:
        print(target.strftime("%Y-%m-%d %H:%M:%S"), (target.weekday() + 1) % 7)
        sys.exit(0)
print("none")
