#!/usr/bin/env python3
"""The README's timing table, measured again: CPU seconds (user + system) of
the whole process for each input family, one column for each built program.

    python3 bench/timing_table.py build/shufflesort build-portable/shufflesort

Each input is written to a temporary folder as sortdata.txt and sorted with
the clock held still by faketime -f (seed 1700000000; seed 1 for the 13
distinct values), so that every run draws the same shuffles: without -f,
faketime starts the clock at the date and lets it run, and a run that reads
it a second late draws other shuffles. Shuffled orders come from
random.Random(11) (or the seed a row names), values numbered from 0 in the
order of the counts, as the README says. Prints a Markdown table; --only
takes a substring of the rows to run. Needs faketime (Debian package
faketime).
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

CLOCK = "2023-11-14 22:13:20"  # seed 1700000000
CLOCK_OF_SEED_1 = "1970-01-01 00:00:01"


# The one row seeded with 1.
THIRTEEN_DISTINCT = "`13 2 11 5 7 1 12 3 9 4 10 6 8`"


def kinds(counts, seed=11):
    values = [v for v, count in enumerate(counts) for _ in range(count)]
    random.Random(seed).shuffle(values)
    return values


def zeros_and_ones(ones, seed=11):
    name = f"99 values: {99 - ones} zeros and {ones} ones, shuffled"
    return (name if seed == 11 else f"{name} (`Random({seed})`)", kinds([99 - ones, ones], seed))


def rows():
    """(description, values) in the README's order."""
    two = [(50, 49), (49, 49), (50, 50), (38, 37), (24, 23), (16, 15), (12, 11), (45, 54), (35, 64)]
    table = [(f"{a + b} values, two kinds ({a}, {b}), shuffled", kinds([a, b])) for a, b in two]
    table += [
        ("99 values, three kinds (33 each), shuffled", kinds([33, 33, 33])),
        ("99 values, five kinds (20, 20, 20, 20, 19), shuffled", kinds([20, 20, 20, 20, 19])),
        ("99 values, ten kinds (nine of 10, one of 9), shuffled", kinds([10] * 9 + [9])),
        (THIRTEEN_DISTINCT, [13, 2, 11, 5, 7, 1, 12, 3, 9, 4, 10, 6, 8]),
        ("`12 2 11 5 7 1 3 9 4 10 6 8`", [12, 2, 11, 5, 7, 1, 3, 9, 4, 10, 6, 8]),
        ("100 distinct values, shuffled", kinds([1] * 100)),
        ("37 values: 30 of the smallest, 7 of another, shuffled", kinds([30, 7])),
        ("99 values: 91 zeros and 1 to 8 once each, shuffled", kinds([91] + [1] * 8)),
        ("99 values: 93 ones, then 6 twos", [1] * 93 + [2] * 6),
        ("99 values: 95 zeros and 4 ones, shuffled", kinds([95, 4])),
    ]
    table += [zeros_and_ones(6), zeros_and_ones(6, 15), zeros_and_ones(5, 20)]
    table += [zeros_and_ones(ones) for ones in (7, 9, 12, 11)]
    table += [zeros_and_ones(8, 14)]
    table += [zeros_and_ones(ones) for ones in (14, 19, 29, 39)]
    table += [
        ("69 values: 60 zeros and 9 ones, shuffled", kinds([60, 9])),
        ("49 values: 40 zeros and 9 ones, shuffled", kinds([40, 9])),
        ("99 values: 90 zeros, 8 ones and a two, shuffled", kinds([90, 8, 1])),
        ("99 values: 81 zeros, 9 ones and 9 twos, shuffled", kinds([81, 9, 9])),
    ]
    return table


def run(program, folder, clock):
    """The program's last line of output and its CPU seconds."""
    env = dict(os.environ, TZ="UTC")
    child = subprocess.Popen(["faketime", "-f", clock, program], cwd=folder, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = child.stdout.read().decode()
    _, _, usage = os.wait4(child.pid, 0)
    child.stdout.close()
    last = output.strip().splitlines()[-1]
    if last.startswith("Randomly Sorted "):
        result = last.split()[2] + " times"
    elif last == "Aborting...":
        result = "never"
    else:
        result = last
    return result, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("programs", nargs="+", help="built shufflesort programs, one column each")
    parser.add_argument("--only", default="", help="run only the rows that contain this text")
    args = parser.parse_args()
    programs = [os.path.abspath(program) for program in args.programs]
    print("| input | result | " + " | ".join(args.programs) + " |")
    print("|---|---|" + "---|" * len(programs))
    for name, values in rows():
        if args.only not in name:
            continue
        clock = CLOCK_OF_SEED_1 if name == THIRTEEN_DISTINCT else CLOCK
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "sortdata.txt"), "w") as file:
                file.write(" ".join(map(str, values)) + "\n")
            measured = [run(program, folder, clock) for program in programs]
        results = {result for result, _ in measured}
        result = results.pop() if len(results) == 1 else "differ: " + ", ".join(sorted(results))
        seconds = " | ".join(f"{cpu:.2f} s" for _, cpu in measured)
        print(f"| {name} | {result} | {seconds} |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
