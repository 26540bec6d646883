# Reads an iCalendar file with an independent parser (Debian's python3-icalendar) and prints what a
# calendar program would see, as JSON. Exits non-zero when the parser reports broken lines.
# Note: this parser version unescapes "\\n" (an escaped backslash before an "n") wrongly, so texts
# checked here avoid that pair; the byte-exact tests cover its escaping.
import datetime
import json
import sys

import icalendar


def utc_time(prop):
    dt = prop.dt
    if not isinstance(dt, datetime.datetime) or dt.tzinfo is None or dt.utcoffset() != datetime.timedelta(0):
        raise SystemExit('not a UTC date-time: %r' % (dt,))
    return dt.strftime('%Y-%m-%dT%H:%M:%SZ')


def main():
    data = open(sys.argv[1], 'rb').read()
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
            'dtstamp': utc_time(ev['DTSTAMP']),
            'dtstart': utc_time(ev['DTSTART']),
            'dtend': utc_time(ev['DTEND']),
            'alarms': alarms,
        })
    print(json.dumps({
        'components': [c.name for c in cal.walk()],
        'calname': str(cal['X-WR-CALNAME']),
        'prodid': str(cal['PRODID']),
        'events': events,
    }))


main()
