"""Comparing what two engines printed, one "key value" line a read, against a
list of the differences a test expects (tests/data/.../*_differences.txt:
"key reason" lines, # comments)."""


def lines_by_key(lines, strip=False):
    out = {}
    for line in lines:
        key, _, rest = line.partition(' ')
        out[key] = rest.strip() if strip else rest
    return out


def read_list(path):
    listed = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                key, _, reason = line.partition(' ')
                listed[key] = reason.strip()
    return listed


def compare(keys, ours, theirs, listed, verbose=False):
    """Prints each difference not listed, each listed one that agrees and each
    listed key that is not read -> (agreed, failures)."""
    agreed = failures = 0
    for key in keys:
        a, b = ours.get(key, '<not printed>'), theirs.get(key, '<not printed>')
        if a == b:
            agreed += 1
            if verbose:
                print('agrees: %s  %s' % (key, a))
            if key in listed:
                print('listed but agrees: %s (%s)' % (key, a))
                failures += 1
        elif key not in listed:
            print('differs: %s  qvjs: %s  chromium: %s' % (key, a, b))
            failures += 1
        elif verbose:
            print('listed: %s  qvjs: %s  chromium: %s (%s)' % (key, a, b, listed[key]))
    for key in listed:
        if key not in keys:
            print('listed but not read: %s' % key)
            failures += 1
    return agreed, failures
