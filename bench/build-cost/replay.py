#!/usr/bin/env python3
# The wall time of a build on N cores, estimated from its CPU time: replays
# the steps of a built target (each taking its CPU time, user + sys, from the
# log step-timer.sh wrote; steps without an entry, such as custom commands,
# their wall time from .ninja_log, scaled so that they sum to OTHER_CPU when
# given) on N workers in dependency order, the longest chain first. Steps
# whose name matches DROP count as free.
#
#   replay.py <build folder> <step log> <N> [OTHER_CPU [DROP]] [--target T]
import subprocess, sys, heapq, re, collections
target = 'tessarine_sanitizer_tests'
if '--target' in sys.argv:
    i = sys.argv.index('--target'); target = sys.argv[i + 1]; del sys.argv[i:i + 2]
build, steplog, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
other_cpu = float(sys.argv[4]) if len(sys.argv) > 4 else None
drop = sys.argv[5] if len(sys.argv) > 5 else None
cpu = {}
for line in open(steplog):
    p = line.split()
    if len(p) >= 5 and p[0][0].isdigit():
        cpu[p[4]] = float(p[1]) + float(p[2])
wall = {}
for line in open(build + '/.ninja_log'):
    if line.startswith('#'): continue
    p = line.split('\t')
    wall[p[3]] = (int(p[1]) - int(p[0])) / 1000.0
edges = {}
def query(t):
    r = subprocess.run(['ninja', '-C', build, '-t', 'query', t], capture_output=True, text=True).stdout
    ins, outs, mode = [], [], None
    for l in r.splitlines()[1:]:
        s = l.strip()
        if s.startswith('input:'): mode = 'in'; continue
        if s.startswith('outputs:'): mode = 'out'; continue
        if mode == 'in' and s: ins.append(s.split()[-1] if not s.startswith('|') else s.split()[-1])
    return ins
seen, stack = set(), [target]
deps = {}
while stack:
    t = stack.pop()
    if t in seen: continue
    seen.add(t)
    d = query(t)
    deps[t] = d
    stack.extend(d)
others = [t for t in deps if t not in cpu]
scale = 1.0
if other_cpu is not None:
    w = sum(wall.get(t, 0.0) for t in others)
    scale = other_cpu / w if w else 1.0
def dur(t):
    if drop and re.search(drop, t): return 0.0
    if t in cpu: return cpu[t]
    return wall.get(t, 0.0) * scale
# earliest-finish simulation, greedy: ready tasks taken in longest-path order
memo = {}
def path(t):
    if t in memo: return memo[t]
    memo[t] = dur(t) + max([path(x) for x in deps.get(t, [])] or [0])
    return memo[t]
crit = path(target)
users = collections.defaultdict(list); indeg = {}
for t, d in deps.items():
    indeg[t] = len(set(d))
    for x in set(d): users[x].append(t)
ready = [(-path(t), t) for t, k in indeg.items() if k == 0]
heapq.heapify(ready)
running, now, total = [], 0.0, 0.0
while ready or running:
    while ready and len(running) < n:
        _, t = heapq.heappop(ready)
        d = dur(t); total += d
        if d == 0:
            for u in users[t]:
                indeg[u] -= 1
                if indeg[u] == 0: heapq.heappush(ready, (-path(u), u))
            continue
        heapq.heappush(running, (now + d, t))
    if not running: continue
    now, t = heapq.heappop(running)
    for u in users[t]:
        indeg[u] -= 1
        if indeg[u] == 0: heapq.heappush(ready, (-path(u), u))
print(f"steps {len(deps)} work {total:.0f} s, critical path {crit:.0f} s, {n} workers: {now:.0f} s")
