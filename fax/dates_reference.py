#!/usr/bin/python3
"""Dates and times as Python's datetime writes them, in FAX's three date orders and two
clocks, for the DOS layer's test to compare against.

Lines: "D order date_word text" for dates, "T clock time_word text" for times, and
"V year bits" with one digit per month and day (1 when datetime accepts the day).
"""
import datetime

ORDERS = ("{m} {d:>2}, {y}", "{d:>2} {m} {y}", "{y} {m} {d:>2}")

dates = [datetime.date(y, m, d) for y in (1980, 1996, 1999, 2000, 2079, 2099)
         for m in range(1, 13) for d in (1, 9, 10, 28)]
dates += [datetime.date(1996, 2, 29), datetime.date(2000, 2, 29)]
for order, form in enumerate(ORDERS):
    for day in dates:
        word = (day.year - 1980) << 9 | day.month << 5 | day.day
        text = form.format(m=day.strftime("%b"), d=day.day, y=day.year)
        print("D", order, word, text.replace(" ", "_"))

for clock in (0, 1):
    for hour in range(24):
        for minute in (0, 5, 30, 59):
            t = datetime.time(hour, minute)
            word = hour << 11 | minute << 5
            if clock == 0:
                h12 = int(t.strftime("%I"))
                text = "%2d:%s%s" % (h12, t.strftime("%M"), t.strftime("%p").lower()[0] + "m")
            else:
                text = "%2d:%s" % (hour, t.strftime("%M"))
            print("T", clock, word, text.replace(" ", "_"))

for year in range(1980, 2100):
    bits = ""
    for month in range(1, 13):
        for day in range(1, 32):
            try:
                datetime.date(year, month, day)
                bits += "1"
            except ValueError:
                bits += "0"
    print("V", year, bits)
