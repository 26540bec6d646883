# Reads an iCalendar file with an independent parser (Debian's python3-icalendar) and prints what a
# calendar program would see, as JSON. Exits non-zero when the parser reports broken lines, when a
# date-time of an event does not decode, or when a line holds a control character other than tab
# (TEXT forbids them, yet this parser passes them through).
# Note: this parser version unescapes "\\n" (an escaped backslash before an "n") wrongly, so texts
# checked here avoid that pair; the byte-exact tests cover its escaping.
import datetime
import json
import sys

import icalendar


CONTROL = set(range(0x00, 0x09)) | set(range(0x0A, 0x20)) | {0x7F}


def check_controls(data):
    for number, line in enumerate(data.split(b'\r\n'), 1):
        bad = [b for b in line if b in CONTROL]
        if bad:
            raise SystemExit('line %d holds control character %#04x: %r' % (number, bad[0], line))


def utc_time(prop):
    dt = getattr(prop, 'dt', None)
    if not isinstance(dt, datetime.datetime) or dt.tzinfo is None or dt.utcoffset() != datetime.timedelta(0):
        raise SystemExit('not a UTC date-time: %r' % (prop,))
    # Not strftime: it drops the leading zeros of years before 1000.
    return '%04d-%02d-%02dT%02d:%02d:%02dZ' % (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second)


def main():
    data = open(sys.argv[1], 'rb').read()
    check_controls(data)
    cal = icalendar.Calendar.from_ical(data)
    errors = [e for c in cal.walk() for e in c.errors]
    if errors:
        raise SystemExit('parser errors: %r' % (errors,))
    events = []
    for ev in cal.walk('VEVENT'):
        alarms = []
        for al in ev.walk('VALARM'):
            alarms.append({
                'trigger_seconds': int(al['TRIGGER'].dt.total_seconds()),
                'action': str(al['ACTION']),
                'description': str(al['DESCRIPTION']),
            })
        events.append({
            'uid': str(ev['UID']),
            'summary': str(ev['SUMMARY']),
            'description': str(ev['DESCRIPTION']),
            'dtstamp': utc_time(ev.get('DTSTAMP')),
            'dtstart': utc_time(ev.get('DTSTART')),
            'dtend': utc_time(ev.get('DTEND')),
            'alarms': alarms,
        })
    print(json.dumps({
        'components': [c.name for c in cal.walk()],
        'calname': str(cal['X-WR-CALNAME']),
        'prodid': str(cal['PRODID']),
        'events': events,
    }))


main()
