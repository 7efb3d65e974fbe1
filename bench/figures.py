"""Runs every benchmark and prints one line per figure, with its target.

Usage: python3 bench/figures.py [build-dir]   (bench/run builds first)
QUORVEL_FIGURES=motion_figures,startup_figures runs only those groups.
"""
import copy
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build").resolve()
BIN = BUILD / "bin"
WORK = pathlib.Path(tempfile.mkdtemp(prefix="quorvel-bench-"))

# Benchmarks never touch the user's settings or desktop session.
ENV = dict(os.environ, HOME=str(WORK / "home"), QUORVEL_SETTINGS_DIR=str(WORK / "settings"),
           QT_QPA_PLATFORM="offscreen", PYTHONPATH=f"{BUILD}:{REPO}",
           DBUS_SESSION_BUS_ADDRESS=f"unix:path={WORK}/no-bus")
(WORK / "home").mkdir()


def line(name, value, target=""):
    print(f"{name:<58} {value}" + (f"   (target {target})" if target else ""), flush=True)


def google_benchmark(binary, repetitions=1):
    """Real times in ms by benchmark name: the best of `repetitions` runs.
    The machine may be shared, and other work only ever adds time; the
    cheap benchmarks are repeated so that a slow spell cannot decide a
    figure."""
    out = WORK / (binary + ".json")
    subprocess.run([str(BIN / binary), f"--benchmark_out={out}", "--benchmark_out_format=json",
                    f"--benchmark_repetitions={repetitions}"],
                   env=ENV, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runs = json.loads(out.read_text())["benchmarks"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times = {}
    for run in runs:
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = run.get("run_name", run["name"])
        value = run["real_time"] * scale[run["time_unit"]]
        times[name] = min(value, times.get(name, value))
    return times


def ratio_line(name, small, large, target):
    line(name, f"{small:.1f} ms / {large:.1f} ms, ratio {large / small:.2f}", target)


def compile_figures():
    times = google_benchmark("bench_compile_chain", repetitions=3)
    small, large = (times[f"BM_CompileAndGenerateChain/{n}/iterations:3"] for n in (1000, 10000))
    ratio_line("compile + generate, chain of 1,000 / 10,000 nodes", small, large, "ratio <= 12")
    line("compile + generate, 40 If/merge pairs in a row",
         f"{times['BM_CompileAndGenerateIfLadder/40/iterations:3']:.1f} ms", "milliseconds")
    times = google_benchmark("bench_execution_script_generator", repetitions=5)
    small, large = (times[f"BM_GenerateChain/{n}"] for n in (1000, 10000))
    ratio_line("generate only, chain of 1,000 / 10,000 nodes", small, large, "ratio <= 12")


# Half of what a loaded Print record cost (the peak of the open) before the
# loads were asked to cost in proportion to the file: 12.9 kB with this bench.
PRINT_RECORD_TARGET = "peak <= 6.45 kB per record"
# Half of what a Print node's items cost before they were asked to cost a
# few kB a node: 60.1 kB of heap with this bench.
ITEM_KB_TARGET = 30.0


def project_figures():
    times = google_benchmark("bench_workspace_load")
    small, large = (times[f"BM_LoadProject/{n}/iterations:1"] for n in (1000, 10000))
    ratio_line("project load headless, 1,000 / 10,000 nodes", small, large, "ratio <= 12")
    runs = benchmark_runs("bench_project_files")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times = {name: run["real_time"] * scale[run["time_unit"]] for name, run in runs.items()}
    line("project save with the editor, 10 tabs, 10,000 nodes", f"{times['BM_SaveProject/iterations:1']:.0f} ms",
         "< 3000 ms")
    opened = times['BM_OpenProject/iterations:1']
    line("project open with the editor, 10 tabs, 10,000 nodes", f"{opened:.0f} ms", "< 3000 ms")
    floor = times['BM_OpenProjectHeadless/iterations:1'] + times['BM_BuildShownTabItems/iterations:1']
    line("  that open / (headless open + the items that open made)",
         f"{opened:.0f} ms / {floor:.0f} ms, ratio {opened / floor:.2f}", "ratio <= 1.5")
    for kind, valid in (("empty", 0), ("valid", 1)):
        small, large = (runs[f"BM_OpenCommentRecords/{valid}/{n}/iterations:1"] for n in (10000, 1000000))
        ratio_line(f"project open with the editor, 10,000 / 1,000,000 {kind} comment records",
                   small["real_time"] * scale[small["time_unit"]], large["real_time"] * scale[large["time_unit"]],
                   "ratio <= 120: in proportion to the file")
        line(f"  peak memory of those opens ({large['file_mb']:.0f} MB file)",
             f"{small['peak_mb']:.0f} MB / {large['peak_mb']:.0f} MB, ratio {large['peak_mb'] / max(small['peak_mb'], 1):.0f},"
             f" {large['peak_mb'] / large['file_mb']:.1f} MB per file MB (kept {large['kept_mb']:.0f} MB,"
             f" {large['box_items']:.0f} box items)", "a small multiple of the file; a few hundred MB for 24 MB")
    few, many = (times[f"BM_OpenEmptyTabs/{n}/iterations:1"] for n in (100, 1000))
    line("project open with the editor, 1,000 empty tabs", f"{many:.0f} ms", "well under 2000 ms")
    ratio_line("  100 / 1,000 empty tabs", few, many, "ratio <= 12: in proportion to the tabs")
    prints = runs["BM_OpenPrintRecords/20400/iterations:1"]
    line("project open with the editor, 20,400 Print records, per record",
         f"{prints['peak_kb_per_record']:.1f} kB peak, {prints['kept_kb_per_record']:.1f} kB kept"
         f" ({prints['file_kb_per_record']:.2f} kB of file)", PRINT_RECORD_TARGET)
    short, long = (times[f"BM_OpenLongTabName/{n}/iterations:3"] for n in (0, 1))
    ratio_line("project open with the editor, a tab named Main / named with 10 MB", short, long, "< 1000 ms")
    # What grows with the work: tab records opened and cleared, the items of
    # 20,400 Print nodes, the save of their records.
    for (kind, count), text in (((0, 10000), "10,000 empty tabs"), ((1, 10000), "10,000 tab records that are numbers"),
                                ((1, 100000), "100,000 tab records that are numbers")):
        run = runs[f"BM_OpenTabRecords/{kind}/{count}/iterations:1"]
        opened = run["real_time"] * scale[run["time_unit"]]
        line(f"project open with the editor, {text}, then Clear",
             f"open {opened:.0f} ms, Clear {run['clear_ms']:.0f} ms, {run['after_clear_mb']:+.1f} MB after Clear "
             f"(heap {run['after_clear_heap_mb']:+.1f} MB)",
             "each a couple of seconds (10,000), in proportion; back to the editor's level")
    # In proportion: ten times the records, about ten times the open and
    # the Clear, measured in the same run.
    few, many = (runs[f"BM_OpenTabRecords/1/{n}/iterations:1"] for n in (10000, 100000))
    few_ms, many_ms = (run["real_time"] * scale[run["time_unit"]] for run in (few, many))
    line("  10,000 / 100,000 tab records that are numbers",
         f"open ratio {many_ms / few_ms:.1f}, Clear ratio {many['clear_ms'] / max(few['clear_ms'], 1):.1f}",
         "each ratio <= 12: in proportion to the records")
    items = runs["BM_PrintItems/20400/iterations:1"]
    line("items of 20,400 Print nodes made, per node",
         f"{items['resident_kb_per_node']:.1f} kB resident, {items['heap_kb_per_node']:.1f} kB heap "
         f"({items['items_made']:.0f} made); Clear {items['clear_ms']:.0f} ms, {items['after_clear_mb']:+.1f} MB after "
         f"(heap {items['after_clear_heap_mb']:+.1f} MB)",
         f"<= {ITEM_KB_TARGET} kB a node; back to the editor's level")
    saved = runs["BM_SavePrintRecords/20400/iterations:1"]
    line("save of 20,400 Print records with the editor, its peak against the file",
         f"{saved['peak_mb']:.0f} MB for {saved['file_mb']:.0f} MB ({saved['peak_mb'] / saved['file_mb']:.1f} x, "
         f"{saved['peak_kb_per_record']:.1f} kB a record), {saved['kept_mb']:+.1f} MB kept after it",
         "peak <= 2 x the file, nothing kept")


def broken_wire_figures():
    times = google_benchmark("bench_broken_wires", repetitions=3)
    sound, broken = (times[f"BM_OpenPrintChain/{n}/iterations:3"] for n in (0, 1))
    ratio_line("project open, 300 Print nodes: sound wires / 299 to wrong ports", sound, broken, "ratio <= 1.5")
    one, many = (times[f"BM_ShowBrokenWireReports/{n}/iterations:5"] for n in (1, 299))
    ratio_line("  its two reports shown: 1 broken wire / 299 broken wires", one, many, "ratio <= 2")


def canvas_figures():
    times = google_benchmark("bench_grid_view")
    load = next(v for n, v in times.items() if n.startswith("BM_LoadTabIntoCanvas"))
    line("canvas: load a 5,000-node, 5,000-wire tab", f"{load:.0f} ms", "< 2000 ms")
    headless = next(v for n, v in times.items() if n.startswith("BM_LoadTabHeadless"))
    line("  that load / the headless load of the same tab",
         f"{load:.0f} ms / {headless:.0f} ms, ratio {load / headless:.2f}", "ratio <= 2")
    for arg, zoom in (("100", "1"), ("10", "0.1")):
        paint = next(v for n, v in times.items()
                     if n == f"BM_FullRepaint/{arg}" or n.startswith(f"BM_FullRepaint/{arg}/"))
        line(f"canvas: full repaint of that tab at zoom {zoom}", f"{paint:.1f} ms", "< 16 ms")
        shown = next(v for n, v in times.items()
                     if n == f"BM_ViewportRepaint/{arg}" or n.startswith(f"BM_ViewportRepaint/{arg}/"))
        line(f"canvas: the shown viewport repainting at zoom {zoom}", f"{shown:.1f} ms", "< 16 ms")
        floor = next(v for n, v in times.items()
                     if n == f"BM_PainterFloor/{arg}" or n.startswith(f"BM_PainterFloor/{arg}/"))
        line(f"  that repaint / a plain QPainter drawing of what it shows",
             f"{shown:.1f} ms / {floor:.1f} ms, ratio {shown / floor:.2f}", "ratio <= 1.5")
    close = next(v for n, v in times.items() if n.startswith("BM_CloseTab"))
    line("canvas: closing that tab (deleteLater)", f"{close:.0f} ms")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(-(-share * len(ordered) // 1)) - 1))]


def motion_figures(runs=3, env=ENV, canvas="canvas"):
    """The canvas moved as a user moves it (bench_canvas_motion), the samples
    of `runs` runs of the editor pooled, per graph place (the benches' tab,
    a user's graph, that graph around the scene's origin). A gesture that
    did not move the view fails the figures, with where it was."""
    from wheel_on_x import memory_lines, pan_lines, sweep_lines
    samples = {}
    memories = {}
    opens = {}
    idle = {}
    idle_jobs = {}
    for _ in range(runs):
        done = subprocess.run([str(BIN / "bench_canvas_motion")], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        failed = [text for text in done.stdout.splitlines() if text.startswith("failed")]
        if done.returncode != 0 or failed:
            raise RuntimeError(f"bench_canvas_motion exited with {done.returncode}: " + " | ".join(failed))
        memory = {}
        for text in done.stdout.splitlines():
            part = text.split()
            if len(part) == 8 and part[0] == "sample":
                place, name = part[1].split("/", 1)
                samples.setdefault(place, {}).setdefault(name, []).append(tuple(float(v) for v in part[2:]))
            elif len(part) == 4 and part[0] == "memory":
                memory.setdefault(part[1], []).append((part[2], float(part[3])))
            elif len(part) == 6 and part[0] == "open":
                opens.setdefault(part[1], []).append((int(part[2]), float(part[3]), float(part[4]), float(part[5])))
            elif len(part) == 6 and part[0] == "idle":
                longest = idle.get(part[1], (0, 0.0, "", 0))
                if float(part[3]) >= longest[1]:
                    idle[part[1]] = (int(part[2]), float(part[3]), part[4], int(part[5]))
            elif len(part) == 4 and part[0] == "idle_job":
                jobs = idle_jobs.setdefault(part[1], {})
                jobs[part[2]] = max(jobs.get(part[2], 0.0), float(part[3]))
        for place, rows in memory.items():
            memories.setdefault(place, []).append(rows)

    def stats(rows):
        user = [r[0] for r in rows]
        return (percentile(user, 0.5), percentile(user, 0.95), percentile([r[1] for r in rows], 0.5),
                percentile([r[2] for r in rows], 0.5))

    pans = (("new_1", "200 px pan at zoom 1 into area not seen before", "median <= 16 ms, ratio <= 2"),
            ("seen_1", "200 px pan at zoom 1 over area seen before", "ratio <= 1.5"),
            ("new_0.76", "200 px pan two notches out (0.756) into new area", ""),
            ("seen_0.76", "200 px pan two notches out (0.756) over seen area", ""),
            ("new_0.1", "200 px pan 16 notches out (0.107) into new area", "ratio <= 2"),
            ("seen_0.1", "200 px pan 16 notches out (0.107) over seen area", "ratio <= 2"))
    for place, figures in samples.items():
        label = f"{canvas}, {place}"
        for key, text, target in pans:
            if "pan_" + key not in figures:
                continue
            median, p95, floor, grid = stats(figures["pan_" + key])
            line(f"{label}: {text}",
                 f"median {median:.1f} ms (p95 {p95:.1f}) / floor {floor:.1f} ms, ratio {median / floor:.2f}",
                 target)
            line("  the grid's part of that pan", f"{grid:.2f} ms (median)", "<= 1 ms")
        pan_rows = [(name, r[0], r[1]) for name in ("pan_new_0.08", "pan_seen_0.08") for r in figures.get(name, [])]
        pan_lines(pan_rows, label, line)
        for zoom, where in (("1", "at zoom 1"), ("0.5", "5 notches out (0.497)"), ("0.1", "16 notches out (0.107)")):
            for way in ("out", "in"):
                if f"wheel_{way}_{zoom}" not in figures:
                    continue
                rows = figures[f"wheel_{way}_{zoom}"]
                median, p95, floor, grid = stats(rows)
                line(f"{label}: wheel notch {way} {where}, the pointer moved before it, to its last repaint",
                     f"p95 {p95:.1f} ms (median {median:.1f}) / floor {floor:.1f} ms, ratio {median / floor:.2f}; "
                     f"repaints {int(min(r[4] for r in rows))}-{int(max(r[4] for r in rows))}",
                     "p95 <= 33 ms, ratio <= 2")
                line("  the grid's part of that notch", f"{grid:.2f} ms (median)", "a few ms")
        # Every notch from 1 to the lowest zoom and back, the pointer moved
        # between notches: the figures of all, of each way and each scale, as
        # bench/wheel_on_x.py gives them on an X server (the floors besides).
        rows = [(name, r[0], r[1], r[3], int(r[4]), r[5]) for name in ("wheel_sweep_out", "wheel_sweep_in")
                for r in figures.get(name, [])]
        if rows:
            sweep_lines(rows, label, line)
            grids = {}
            for name in ("wheel_sweep_out", "wheel_sweep_in"):
                for r in figures.get(name, []):
                    grids.setdefault((name, r[3]), []).append(r[2])
            line("  the grid's part of a notch (its largest median over a scale)",
                 f"{max(percentile(values, 0.5) for values in grids.values()):.2f} ms", "a few ms")
        if place in memories:
            memory_lines(max(memories[place], key=lambda memory: memory[-1][1]), label, line)
        if place in idle:
            count, longest, job, over = idle[place]
            line(f"{label}: idle work's longest slice (of {count}, job {job})",
                 f"{longest:.1f} ms, {over} past the budget by more than 1 ms", "<= SLICE_MS + 1 ms (5 ms)")
        for job, longest in sorted(idle_jobs.get(place, {}).items(), key=lambda item: int(item[0])):
            line(f"  the longest slice of idle job {job}", f"{longest:.1f} ms", "<= SLICE_MS + 1 ms (5 ms)")
    for place, rows in opens.items():
        label = f"{canvas}, {place}"
        # Per run: the opens after the first against the first.
        by_run, run_rows = [], []
        for row in rows:
            if row[0] == 0 and run_rows:
                by_run.append(run_rows)
                run_rows = []
            run_rows.append(row)
        if run_rows:
            by_run.append(run_rows)
        worst_time = max(max(r[1] for r in run[1:]) / run[0][1] for run in by_run if len(run) > 1)

        def worst_rise(column):
            # The most any later open of a run holds above that run's first.
            return max(max(r[column] for r in run[1:]) - run[0][column] for run in by_run if len(run) > 1)

        worst_memory, worst_heap = worst_rise(2), worst_rise(3)
        first = percentile([run[0][1] for run in by_run], 0.5)
        line(f"{label}: ten opens of the project in a row, the slowest against the first",
             f"first {first:.0f} ms (median over runs), slowest ratio {worst_time:.2f}", "ratio <= 1.1")
        line(f"{label}: resident memory after an open against after the first",
             f"at most {worst_memory:+.1f} MB", "back to the first's level")
        line(f"  the heap in use then, against after the first", f"at most {worst_heap:+.1f} MB",
             "nothing left behind")


def reopen_figures(env=ENV, canvas="canvas"):
    """A small project opened over a 5,000-node one whose items are all made
    (against the small one over itself), and ten opens of each place's
    project with the user's sweep of every zoom between them: the slowest
    against the first, and the resident size after each against after the
    first (bench_canvas_motion --only after_big / reopen)."""
    for only in ("after_big", "reopen"):
        done = subprocess.run([str(BIN / "bench_canvas_motion"), "--only", only], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        failed = [text for text in done.stdout.splitlines() if text.startswith("failed")]
        if done.returncode != 0 or failed:
            raise RuntimeError(f"bench_canvas_motion --only {only} exited with {done.returncode}: " + " | ".join(failed))
        opens = {}
        for text in done.stdout.splitlines():
            part = text.split()
            if len(part) == 5 and part[0] == "after_big":
                after_big, after_small = float(part[2]), float(part[3])
                line(f"{canvas}, {part[1]}: a small project opened over its {int(part[4]):,} items / over itself",
                     f"{after_big:.0f} ms / {after_small:.0f} ms, {after_big - after_small:+.0f} ms",
                     "within 100 ms")
            elif len(part) == 6 and part[0] == "reopen":
                opens.setdefault(part[1], []).append((float(part[3]), float(part[4]), float(part[5])))
        for place, rows in opens.items():
            first = rows[0]
            line(f"{canvas}, {place}: ten opens with a sweep of every zoom between them, the slowest against the first",
                 f"first {first[0]:.0f} ms, slowest ratio {max(r[0] for r in rows[1:]) / first[0]:.2f}", "ratio <= 1.1")
            line(f"  resident size after each open against after the first",
                 ", ".join(f"{r[1] - first[1]:+.1f}" for r in rows[1:]) + " MB"
                 f" (heap at most {max(r[2] for r in rows[1:]) - first[2]:+.1f} MB)", "within 5 MB")


def user_on_x_figures():
    """The editor itself on an X server, driven from outside and timed from
    the input to the last screen update (bench/wheel_on_x.py): the sweeps,
    pans and memory figures of the motion bench, as a user gets them."""
    if not (shutil.which("Xvfb") and shutil.which("xdotool")):
        line("editor on an X server", "not measured: no Xvfb or xdotool on this machine")
        return
    from wheel_on_x import PLACES, BusyCores, measure, measured_lines
    for place in PLACES:
        rows, memory, _ = measure(BUILD, place=place)
        measured_lines(rows, memory, f"editor on X, from outside, {place}", line)
        with BusyCores():
            rows, memory, _ = measure(BUILD, place=place)
        measured_lines(rows, memory, f"editor on X, from outside, {place}, other cores busy", line)


def motion_on_x_figures():
    """The same gestures in a window of a real X server (Xvfb, under jwm when
    it is there): what the screen gets, its window system's part included."""
    if not shutil.which("Xvfb"):
        line("canvas on an X server", "not measured: no Xvfb on this machine")
        return
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "2560x1440x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as answer:
        display = ":" + answer.readline().strip()
    env = dict(ENV, QT_QPA_PLATFORM="xcb", DISPLAY=display)
    manager = subprocess.Popen(["jwm"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) \
        if shutil.which("jwm") else None
    try:
        motion_figures(env=env, canvas="canvas on an X server")
    finally:
        for process in (manager, server):
            if process:
                process.terminate()
                process.wait()


def benchmark_runs(binary):
    """The iteration runs of one run of a Google Benchmark program by name,
    with their counters."""
    out = WORK / (binary + ".json")
    subprocess.run([str(BIN / binary), f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   env=ENV, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {run.get("run_name", run["name"]): run for run in json.loads(out.read_text())["benchmarks"]
            if run.get("run_type", "iteration") == "iteration"}


def sidebar_figures():
    """The variables sidebar with 1,000 variables against 10, in the editor."""
    runs = benchmark_runs("bench_sidebar_variables")

    def run_of(prefix):
        return next(run for name, run in runs.items() if name.startswith(prefix + "/"))

    memory = run_of("BM_VariableMemory/1000")
    line("sidebar: memory a variable costs, over 1,000 variables",
         f"{memory['resident_kb_per_variable']:.0f} kB resident, {memory['heap_kb_per_variable']:.0f} kB heap "
         f"({memory['heap_kb_per_variable_after_clear']:.1f} kB kept once they are gone)", "<= 100 kB")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    small, large = (run_of(f"BM_OpenWithVariables/{n}")["real_time"] *
                    scale[run_of(f"BM_OpenWithVariables/{n}")["time_unit"]] for n in (10, 1000))
    ratio_line("sidebar: open a project of 10 / 1,000 variables", small, large, "ratio <= 1.5")
    saves = next(run for name, run in runs.items() if name.startswith("BM_SaveWithVariables"))
    for key, text in (("first_save_median_ms", "first save after the open"), ("save_median_ms", "save (median)")):
        ratio_line(f"sidebar: {text}, a project of 10 / 1,000 variables", saves[f"{key}_10"], saves[f"{key}_1000"],
                   "ratio <= 1.5")
    small, large = (run_of(f"BM_ScrollSidebar/{n}")["notch_median_ms"] for n in (10, 1000))
    line("sidebar: a wheel notch over the sidebar, 10 / 1,000 variables",
         f"median {small:.1f} ms / {large:.1f} ms, ratio {large / small:.2f}", "ratio <= 1.5")


def catalogue_figures():
    times = google_benchmark("bench_catalogue", repetitions=5)
    name = next(n for n in times if n.startswith("BM_CatalogueRebuild"))
    line("node catalogue rebuild, 5,000 definitions", f"{times[name]:.0f} ms", "< 1000 ms")
    times = google_benchmark("bench_context_sensitive", repetitions=5)
    for key, text in (("BM_FilterInContext", "palette filter in context, 5,000 entries"),
                      ("BM_KeystrokeInContext", "palette keystroke in context, 5,000 entries")):
        found = next(n for n in times if n.startswith(key))
        line(text, f"{times[found]:.1f} ms", "< 10 ms")


# Runs a script as __main__ and prints how long that took, measured inside
# the interpreter: the start of the interpreter itself varies more between
# runs than a 1,000,000-pass loop takes.
TIMED_RUN = """import runpy, sys, time
start = time.perf_counter()
runpy.run_path(sys.argv[1], run_name="__main__")
sys.stderr.write(repr(time.perf_counter() - start))
"""


def timed_python(script, cwd, cpu):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(cwd),
           "PYTHONPATH": str(REPO), "PYTHONDONTWRITEBYTECODE": "1"}
    done = subprocess.run(["/usr/bin/python3", "-c", TIMED_RUN, str(script)], cwd=str(cwd), env=env, check=True,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    return float(done.stderr.strip().splitlines()[-1])


def generated_loop_script(iterations, out):
    """Begin -> for-loop -> SET acc = abs(index) + 1.5, through the real
    managers, compile and generator (their log lines kept off the figures)."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "w") as quiet:
        os.dup2(quiet.fileno(), 1)
        try:
            build_loop_script(iterations, out)
        finally:
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)


def build_loop_script(iterations, out):
    sys.path[:0] = [str(BUILD), str(REPO), str(REPO / "tests" / "python")]
    import Quorvel._quorvel  # noqa: F401
    from flow_control_graphs import DEFINITIONS, Graph, NodeLogic
    from Quorvel.core.execution_script_generator import generate_execution_script
    graph = Graph()
    loop = graph.add(2, "default.flow_control.dravonesk", **{"First Index": 0, "Last Index": iterations - 1})
    definition = copy.deepcopy(DEFINITIONS["default.mandatory.set"])
    definition["parameters"][0]["name"] = "acc"
    setter = NodeLogic(3, definition, 0.0, 0.0)
    graph.nodes[3] = setter
    add = graph.add(4, "default.math.addition", B=1.5)
    absolute = graph.add(5, "default.math.absolute")
    graph.wire(graph.begin, "", loop)
    graph.wire(loop, "Loop Body", setter)
    graph.wire(loop, "Index", absolute, "val")
    graph.wire(absolute, "result", add, "A")
    graph.wire(add, "result", setter, "acc")
    generate_execution_script(compiled_tabs={"Main": graph.compile()}, variables={"acc": 0},
                              grid_id_to_name_map={}, output_file=str(out))


HAND_WRITTEN = """def main():
    variables = {{"acc": 0}}
    for index in range(int(0), int({last}) + 1):
        value = abs(index)
        value = (value) + (1.5)
        variables["acc"] = value


main()
"""


def overhead_figure():
    iterations = 1_000_000
    folder = WORK / "overhead"
    folder.mkdir()
    scripts = {}
    for name, count in (("graph", iterations), ("graph_empty", 0)):
        scripts[name] = folder / f"{name}.py"
        generated_loop_script(count, scripts[name])
    for name, count in (("hand", iterations), ("hand_empty", 0)):
        scripts[name] = folder / f"{name}.py"
        scripts[name].write_text(HAND_WRITTEN.format(last=count - 1))
    # Every run on one processor, the four scripts taking turns, so that a
    # slow spell of the machine reaches all of them alike; the best run of
    # each counts.
    cpu = min(os.sched_getaffinity(0))
    runs = {name: [] for name in scripts}
    for _ in range(9):
        for name, path in scripts.items():
            runs[name].append(timed_python(path, folder, cpu))
    t = {name: min(times) for name, times in runs.items()}
    graph_loop = t["graph"] - t["graph_empty"]
    hand_loop = t["hand"] - t["hand_empty"]
    line("generated script vs hand-written, 1,000,000-pass loop",
         f"{graph_loop * 1e3:.0f} ms / {hand_loop * 1e3:.0f} ms, ratio {graph_loop / hand_loop:.2f}", "ratio <= 1.3")


def precision_timer_script(out):
    """Begin -> precision timer (Count 10,000 at 1,000 Hz) whose body prints
    the pass's Elapsed (s), through the real managers, compile and
    generator."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "w") as quiet:
        os.dup2(quiet.fileno(), 1)
        try:
            sys.path[:0] = [str(BUILD), str(REPO), str(REPO / "tests" / "python")]
            import Quorvel._quorvel  # noqa: F401
            from flow_control_graphs import Graph
            from Quorvel.core.execution_script_generator import generate_execution_script
            graph = Graph()
            timer = graph.add(2, "default.timing.quellin", **{"Rate (Hz)": 1000.0, "Count": 10_000})
            show = graph.printer(3)
            graph.wire(graph.begin, "", timer)
            graph.wire(timer, "Loop Body", show)
            graph.wire(timer, "Elapsed (s)", show, "ToPrint")
            generate_execution_script(compiled_tabs={"Main": graph.compile()}, variables={},
                                      grid_id_to_name_map={}, output_file=str(out))
        finally:
            sys.stdout.flush()
            os.dup2(saved, 1)
            os.close(saved)


def precision_timer_figure():
    folder = WORK / "timer"
    folder.mkdir()
    script = folder / "generated_script.py"
    precision_timer_script(script)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(folder),
           "PYTHONPATH": str(REPO), "PYTHONDONTWRITEBYTECODE": "1"}
    done = subprocess.run(["/usr/bin/python3", str(script)], cwd=str(folder), env=env, check=True,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ticks = [float(text.rsplit(" ", 1)[1]) for text in done.stdout.splitlines() if text.startswith("Print node")]
    errors = sorted(abs(b - a - 0.001) for a, b in zip(ticks, ticks[1:]))
    median, p99 = errors[len(errors) // 2], errors[int(len(errors) * 0.99)]
    line("precision timer at 1 kHz for 10 s: period error, median / p99",
         f"{median * 1e6:.0f} us / {p99 * 1e6:.0f} us", "median <= 100 us, p99 <= 1000 us")


def bench_startup(args, env=None):
    """The values bench_startup printed and its peak resident size in MB."""
    process = subprocess.Popen([str(BIN / "bench_startup")] + args, env=env or ENV, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    output = process.stdout.read()
    # wait4 gives this child's own peak resident size.
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"bench_startup exited with {os.waitstatus_to_exitcode(status)}")
    values = dict(part.split() for part in output.splitlines()
                  if part.split(" ")[0] in ("startup_ms", "load_ms", "items", "seen_whole"))
    return values, usage.ru_maxrss / 1024


def home_with_an_oversized_plugin_file():
    """A HOME whose installed plug-in holds a 500 MB JSON file (sparse)."""
    home = WORK / "home-oversized"
    package = home / ".local" / "share" / "Harvolinde" / "plugins" / "pkg_big"
    package.mkdir(parents=True)
    (package / "sound_nodes.json").write_text('{"nodes": [{"type": "big.ok"}]}')
    with open(package / "huge_nodes.json", "wb") as huge:
        huge.truncate(500 << 20)
    return dict(ENV, HOME=str(home), QUORVEL_SETTINGS_DIR=str(WORK / "settings-oversized"))


def startup_figures():
    for nodes, tabs, wheel in ((0, 1, False), (5000, 1, False), (5000, 1, True), (1000, 10, False)):
        args = (["--nodes", str(nodes), "--tabs", str(tabs)] if nodes else []) + (["--wheel"] if wheel else [])
        values, peak = bench_startup(args)
        if nodes == 0:
            line("editor start-up to the main window shown", f"{float(values['startup_ms']):.0f} ms")
            line("peak memory, empty project", f"{peak:.0f} MB")
            # The same start with a 500 MB JSON file in a plug-in folder.
            huge, huge_peak = bench_startup([], home_with_an_oversized_plugin_file())
            time_ratio = float(huge["startup_ms"]) / float(values["startup_ms"])
            line("start-up with a 500 MB plug-in JSON file, vs without",
                 f"{float(huge['startup_ms']):.0f} ms, {huge_peak:.0f} MB: ratios {time_ratio:.2f} / "
                 f"{huge_peak / peak:.2f}", "<= 1.2 / <= 1.2")
        elif wheel:
            whole = "" if values.get("seen_whole") == "1" else ", NOT the whole tab in view"
            line("peak memory, 5,000-node tab wheeled out from zoom 1 to the lowest",
                 f"{peak:.0f} MB ({values['items']} node items left{whole})", "<= 300 MB")
        elif tabs == 1:
            line("load a 5,000-node tab in the editor", f"{float(values['load_ms']):.0f} ms")
            line("peak memory, 5,000-node tab", f"{peak:.0f} MB", "<= 300 MB")
        else:
            line("open a 10-tab, 10 x 1,000-node project in the editor", f"{float(values['load_ms']):.0f} ms",
                 "< 3000 ms")
            line("peak memory, opening the 10 x 1,000 project", f"{peak:.0f} MB", "<= 400 MB")


def run_output_figures():
    """A graph printing without pause, through the editor's run console."""
    done = subprocess.run([str(BIN / "bench_run_output")], env=ENV, check=True, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    keys = ("editor_lines_per_s", "alone_lines_per_s", "longest_stall_ms", "batched_cpu_s_per_million_lines",
            "batched_cores", "single_cpu_s_per_million_lines", "single_cores", "single_lines_per_s", "single_alone_lines_per_s")
    values = {part.split()[0]: float(part.split()[1]) for part in done.stdout.splitlines()
              if part.split(" ")[0] in keys}
    editor, alone = values["editor_lines_per_s"], values["alone_lines_per_s"]
    line("run output: lines/s the editor takes from a printing graph",
         f"{editor:,.0f} (script alone {alone:,.0f}, ratio {editor / alone:.2f})", ">= 200,000")
    line("run output: longest stall of a 10 ms UI timer meanwhile", f"{values['longest_stall_ms']:.0f} ms",
         "<= 100 ms")
    line("run output: editor CPU per million lines, 8 lines a write",
         f"{values['batched_cpu_s_per_million_lines']:.3f} s ({values['batched_cores']:.2f} cores "
         f"at {editor:,.0f} lines/s)")
    line("run output: editor CPU per million lines, 1 line a write",
         f"{values['single_cpu_s_per_million_lines']:.3f} s ({values['single_cores']:.2f} cores "
         f"at {values['single_lines_per_s']:,.0f} lines/s, script alone "
         f"{values['single_alone_lines_per_s']:,.0f})", "< 1 core")
    # "shape <name> <mode> <key> <value>": three shapes of output, the
    # editor against the graph's own processes.
    shapes = {}
    for part in done.stdout.splitlines():
        words = part.split()
        if len(words) == 5 and words[0] == "shape":
            shapes.setdefault((words[1], words[2]), {})[words[3]] = float(words[4])
    texts = {"lines": ("short lines at full speed (tick print)", "editor <= 0.4 core, growth tens of MB"),
             "no_line_ends": ("no line ends, 8 s", "growth tens of MB"),
             "one_9mb_line": ("one line of 9 MB", "growth tens of MB")}
    modes = {"editor": "console shown", "test_interface": "console shown, test interface listening"}
    for (shape, mode), v in shapes.items():
        what, target = texts[shape]
        line(f"run output, {what}, {modes[mode]}",
             f"editor {v['editor_cores']:.2f} / graph {v['graph_cores']:.2f} cores, editor {v['editor_peak_growth_mb']:+.0f} MB "
             f"at peak, {v['editor_after_growth_mb']:+.0f} MB after (graph {v['graph_peak_mb']:.0f} MB)", target)


def dock_flood_figures():
    """The dock window's command channel, quiet and under a stranger's flood."""
    folder = WORK / "dock_flood"
    folder.mkdir()
    done = subprocess.run(["/usr/bin/python3", str(REPO / "bench" / "dock_flood.py"), str(BUILD), str(folder)],
                          env=ENV, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    v = {part.split()[0]: float(part.split()[1]) for part in done.stdout.splitlines() if len(part.split()) == 2}
    for name, what in (("quiet", "no flood"), ("flood", f"a stranger writing {v['flood_records_per_s']:,.0f}/s")):
        line(f"dock window: 1,000 handle updates at 1 kHz, {what}",
             f"all in {v[name + '_total_s']:.2f} s, latency median {v[name + '_p50_ms']:.1f} ms "
             f"(p95 {v[name + '_p95_ms']:.1f})", "p95 <= 100 ms")
    line("dock window: memory over a 20 s flood, at 2 s / at 20 s",
         f"{v['flood_rss_start_mb']:.0f} MB / {v['flood_rss_end_mb']:.0f} MB "
         f"(growth {v['flood_rss_end_mb'] - v['flood_rss_start_mb']:.1f} MB)", "flat, growth <= 10 MB")
    line("dock window: peak memory, quiet / flood",
         f"{v['quiet_peak_mb']:.0f} MB / {v['flood_peak_mb']:.0f} MB", "flood <= quiet + 20 MB")


def monitor_churn_figures():
    """The domain monitor's memory while writers come and go on new topics."""
    folder = WORK / "monitor_churn"
    folder.mkdir()
    done = subprocess.run(["/usr/bin/python3", str(REPO / "bench" / "monitor_topic_churn.py"), str(BUILD), str(folder)],
                          env=ENV, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    v = {part.split()[0]: float(part.split()[1]) for part in done.stdout.splitlines() if len(part.split()) == 2}
    line(f"domain monitor: memory over {v['seconds'] / 60:.0f} min of a new topic every 2 s ({v['topics_made']:.0f} "
         "topics), after 1 min / at the end",
         f"{v['rss_after_1_min_mb']:.1f} MB / {v['rss_end_mb']:.1f} MB "
         f"(growth {v['rss_end_mb'] - v['rss_after_1_min_mb']:+.1f} MB, peak {v['rss_peak_mb']:.1f} MB)",
         "flat, growth <= 2 MB")


class McpLines:
    """`quorvel --mcp` spoken to in raw lines: answers by id as they arrive."""

    def __init__(self):
        self.process = subprocess.Popen([str(BIN / "quorvel"), "--mcp"], env=ENV, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.answers = {}
        self.arrived = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.send({"jsonrpc": "2.0", "id": "init", "method": "initialize",
                   "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "bench", "version": "1"}}})
        self.answer("init")
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def _read(self):
        for raw in self.process.stdout:
            message = json.loads(raw)
            with self.arrived:
                self.answers[message.get("id")] = (time.monotonic(), message)
                self.arrived.notify_all()

    def send(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()

    def tool(self, request_id, name, **arguments):
        self.send({"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
                   "params": {"name": name, "arguments": arguments}})

    def answer(self, request_id, timeout=400):
        with self.arrived:
            self.arrived.wait_for(lambda: request_id in self.answers, timeout)
            return self.answers[request_id]

    def call(self, request_id, name, **arguments):
        self.tool(request_id, name, **arguments)
        return json.loads(self.answer(request_id)[1]["result"]["content"][0]["text"])

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def graph_tree(pid, limit=120):
    """The processes below `pid` once one of them runs the graph's script."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        children = {}
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if fields[0] != "Z":
                children.setdefault(int(fields[1]), []).append(int(entry.name))
        tree, open_ = [], [pid]
        while open_:
            for child in children.get(open_.pop(), []):
                tree.append(child)
                open_.append(child)
        if any(cmdline(p).endswith("generated_script.py") for p in tree):
            return tree
        time.sleep(0.01)
    raise RuntimeError("the graph did not start")


def cmdline(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode().strip()
    except OSError:
        return ""


def running(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def delay_graph(seconds):
    return {"nodes": [{"local_name": "begin", "type": "default.mandatory.begin"},
                      {"local_name": "delay", "type": "default.timing.delay", "x": 300, "y": 0}],
            "connections": [{"src": "begin", "src_port": "exec_out", "dst": "delay", "dst_port": "exec_in"}],
            "parameters": [{"node": "delay", "param": "Duration", "value": seconds}]}


def stopping_figures():
    """An agent stopping a 30 s run under `quorvel --mcp`: a cancel, and the
    end of the server's input."""
    server = McpLines()
    try:
        server.call("build", "build_graph", spec=delay_graph(30))
        server.call("compile", "compile_graph")
        server.tool("run", "execute_graph")
        tree = graph_tree(server.process.pid)
        cancelled = time.monotonic()
        server.send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": "run"}})
        server.tool("next", "list_tabs")
        while any(running(p) for p in tree):
            time.sleep(0.001)
        gone = time.monotonic() - cancelled
        answered = server.answer("next")[0] - cancelled
        line("mcp: cancel of a running execute_graph, graph tree gone", f"{gone * 1e3:.0f} ms", "< 1000 ms")
        line("mcp: the call sent after that cancel answered", f"{answered * 1e3:.0f} ms", "< 1000 ms")
    finally:
        server.close()
    server = McpLines()
    try:
        server.call("build", "build_graph", spec=delay_graph(30))
        server.tool("run", "compile_and_run")
        tree = graph_tree(server.process.pid)
        closed = time.monotonic()
        server.process.stdin.close()
        code = server.process.wait(timeout=60)
        ended = time.monotonic() - closed
        left = sum(running(p) for p in tree)
        line("mcp: input closed during a run, server ended",
             f"{ended * 1e3:.0f} ms (exit {code}, {left} processes left)", "< 1000 ms, exit 0, none left")
    finally:
        server.close()


def peak_resident_mb(pid):
    for text in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if text.startswith("VmHWM:"):
            return int(text.split()[1]) / 1024
    return 0.0


def reset_peak_resident(pid):
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")


def print_value_graph(text):
    return {"nodes": [{"local_name": "begin", "type": "default.mandatory.begin"},
                      {"local_name": "say", "type": "default.debug.print", "x": 300, "y": 0}],
            "connections": [{"src": "begin", "src_port": "exec_out", "dst": "say", "dst_port": "exec_in"}],
            "parameters": [{"node": "say", "param": "ToPrint", "value": text}]}


BIG_VALUE_TARGET = "peak over an empty value's <= 3 MB per value MB"


def big_value_line(route, mib, rise, empty_rise, compile_ms, run_ms, run):
    value_mb = mib * 2 ** 20 / 1e6
    line(f"{route}: a {mib} MiB value through compile, run and answer",
         f"peak {rise:+.0f} MB, {empty_rise:+.0f} MB for an empty value: {(rise - empty_rise) / value_mb:.1f} MB "
         f"per value MB (compile {compile_ms:.0f} ms, run {run_ms:.0f} ms; answer {run.get('success')}, "
         f"{len(run.get('stdout', '')) / 2 ** 20:.1f} MB of output returned)", BIG_VALUE_TARGET)


def big_value_figures():
    """A Print whose ToPrint holds N MiB, built, then compiled and run over
    the model-context server and over the graph interface's route of the
    test interface: the editor's resident peak over compile, run and answer
    above its size once the value is in. What the value costs is that peak
    less the one of the same steps with an empty value in a fresh editor
    (the run console's painting, about 10 MB, which no value changes), per
    MB of the value."""

    def over_mcp(text):
        server = McpLines()
        try:
            server.call("build", "build_graph", spec=print_value_graph(text))
            time.sleep(1)
            before = resident_mb(server.process.pid)
            reset_peak_resident(server.process.pid)
            start = time.monotonic()
            server.call("compile", "compile_graph")
            compiled = time.monotonic()
            run = server.call("run", "execute_graph")
            ran = time.monotonic()
            return peak_resident_mb(server.process.pid) - before, (compiled - start) * 1e3, (ran - compiled) * 1e3, run
        finally:
            server.close()

    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from editor_harness import Editor

    def over_route(text, home):
        editor = Editor(WORK / home, executable=BIN / "quorvel").start()
        try:
            editor.clear()
            status, built = editor.tool_spec("build_graph", print_value_graph(text))
            if status != 200 or not built.get("success"):
                raise RuntimeError(f"build_graph: {status} {str(built)[:200]}")
            time.sleep(1)
            before = resident_mb(editor.process.pid)
            reset_peak_resident(editor.process.pid)
            start = time.monotonic()
            editor.tool("compile_graph")
            compiled = time.monotonic()
            _, run = editor.tool("execute_graph")
            ran = time.monotonic()
            return peak_resident_mb(editor.process.pid) - before, (compiled - start) * 1e3, (ran - compiled) * 1e3, run
        finally:
            editor.stop()

    empty = over_mcp("")[0]
    for mib in (1, 4, 12):
        rise, compile_ms, run_ms, run = over_mcp("x" * (mib << 20))
        big_value_line("mcp", mib, rise, empty, compile_ms, run_ms, run)
    empty = over_route("", "big-value-home-empty")[0]
    for mib in (1, 4, 12):
        rise, compile_ms, run_ms, run = over_route("x" * (mib << 20), f"big-value-home-{mib}")
        big_value_line("graph interface route", mib, rise, empty, compile_ms, run_ms, run)


def exit_after_build_figures(tries=3, placements=10000):
    """10,000 place_node calls sent at once and the server's input ended
    right after them: from the end of the input to the editor's end (the
    calls read before it are answered first), `tries` times."""
    took = []
    for _ in range(tries):
        server = McpLines()
        try:
            for i in range(placements):
                server.tool(f"p{i}", "place_node", node_type="default.debug.print", x=300.0 * (i % 30),
                            y=200.0 * (i // 30))
            closed = time.monotonic()
            server.process.stdin.close()
            server.process.wait(timeout=300)
            took.append(time.monotonic() - closed)
        finally:
            server.close()
    line(f"mcp: {placements:,} placements, then the end of input, to the editor's end",
         ", ".join(f"{t:.1f}" for t in took) + " s", "< 5 s each")


def exit_after_big_canvas_figures(tries=3):
    """The editor's end asked (SIGTERM, as Exit) right after a small project
    was opened over the 5,000-node one with its items made, the old items
    waiting to be freed, and 0.1 s later, while they are being freed;
    against its end asked right after the small project opened over itself.
    From the ask to the process's end, `tries` times each, in one run."""
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from editor_harness import Editor
    big = WORK / "exit-big.qvl"
    written = subprocess.run([str(BIN / "bench_canvas_motion"), "--write-project", str(big), "tab"], env=ENV,
                             check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    scene = next(text.split()[1] for text in written.stdout.splitlines() if text.startswith("scene "))
    settings = WORK / "exit-settings"
    settings.mkdir(exist_ok=True)
    config = json.loads((REPO / "Quorvel/config/project_configuration/app.config.json").read_text())
    config.setdefault("grid", {})["size"] = int(scene)
    (settings / "app.config.json").write_text(json.dumps(config, indent=2))
    small = WORK / "exit-small.qvl"

    def ended(first, wait, home):
        editor = Editor(WORK / home, executable=BIN / "quorvel",
                        environment={"QUORVEL_SETTINGS_DIR": str(settings)}).start()
        try:
            if not small.exists():
                editor.clear()
                for i in range(20):
                    editor.place("default.debug.print", 300 * (i % 5), 200 * (i // 5))
                editor.ok("POST", "/api/workspace/save", {"path": str(small)})
            editor.ok("POST", "/api/workspace/load", {"path": str(first)})
            if first == big:
                # Each node's screenshot makes its item and those at its
                # wires' ends.
                for node in editor.canvas()[::3]:
                    editor.ok("POST", "/api/nodes/screenshot",
                              {"node_id": node["node_id"], "filepath": str(WORK / "exit-node.png")})
            editor.ok("POST", "/api/workspace/load", {"path": str(small)})
            time.sleep(wait)
            asked = time.monotonic()
            editor.process.terminate()
            code = editor.process.wait(timeout=300)
            return time.monotonic() - asked, code
        finally:
            editor.stop()

    rows = {"over itself": [], "over 5,000 items, at once": [], "over 5,000 items, 0.1 s later": []}
    for _ in range(tries):
        rows["over itself"].append(ended(small, 0, "exit-small-home"))
        rows["over 5,000 items, at once"].append(ended(big, 0, "exit-big-home"))
        rows["over 5,000 items, 0.1 s later"].append(ended(big, 0.1, "exit-big-home"))
    base = min(took for took, _ in rows["over itself"])
    for name, ends in rows.items():
        line(f"editor: end asked after a small project opened {name}",
             ", ".join(f"{took:.2f}" for took, _ in ends) + f" s (exit {', '.join(str(code) for _, code in ends)}"
             + f"; slowest {max(took for took, _ in ends) / base:.1f}x over itself)", "< 5 s each, exit 0")


def resident_mb(pid):
    for text in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if text.startswith("VmRSS:"):
            return int(text.split()[1]) / 1024
    return 0.0


def endless_print_graph():
    return {"nodes": [{"local_name": "begin", "type": "default.mandatory.begin"},
                      {"local_name": "loop", "type": "default.flow_control.dravonesk", "x": 300, "y": 0},
                      {"local_name": "say", "type": "default.debug.print", "x": 600, "y": 0}],
            "connections": [{"src": "begin", "src_port": "exec_out", "dst": "loop", "dst_port": "exec_in"},
                            {"src": "loop", "src_port": "Loop Body", "dst": "say", "dst_port": "exec_in"}],
            "parameters": [{"node": "loop", "param": "Last Index", "value": 10 ** 15},
                           {"node": "say", "param": "ToPrint", "value": "spam"}]}


def resident_during(pid, seconds):
    """Resident size after 10 s of settling, and the peak over the rest."""
    time.sleep(10)
    settled = peak = resident_mb(pid)
    deadline = time.monotonic() + seconds - 10
    while time.monotonic() < deadline:
        peak = max(peak, resident_mb(pid))
        time.sleep(0.5)
    return settled, peak


def run_log_figures(seconds=60):
    """A graph printing without pause for a minute: the editor's resident
    size under `quorvel --mcp` and under the test interface."""
    server = McpLines()
    try:
        server.call("build", "build_graph", spec=endless_print_graph())
        server.call("compile", "compile_graph")
        server.tool("run", "execute_graph")
        tree = graph_tree(server.process.pid)
        settled, peak = resident_during(server.process.pid, seconds)
        for pid in tree:
            if cmdline(pid).endswith("generated_script.py"):
                os.kill(pid, 9)
        run = json.loads(server.answer("run")[1]["result"]["content"][0]["text"])
        after = resident_mb(server.process.pid)
        line(f"mcp: resident size, endless print for {seconds} s",
             f"{settled:.0f} MB settled, {peak:.0f} MB peak, {after:.0f} MB after "
             f"({len(run['stdout']) / 2 ** 20:.1f} MB of output returned)", "growth <= 150 MB")
    finally:
        server.close()
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from editor_harness import Editor
    editor = Editor(WORK / "run-log-home").start()
    try:
        editor.clear()
        editor.post("/api/workspace/build_graph", endless_print_graph())
        editor.post("/api/execution/compile", {})
        threading.Thread(target=lambda: editor.post("/api/execution/run", {}, timeout=600), daemon=True).start()
        while not editor.ok("GET", "/api/execution/status")["is_executing"]:
            time.sleep(0.05)
        settled, peak = resident_during(editor.process.pid, seconds)
        editor.ok("POST", "/api/execution/stop", {})
        while editor.ok("GET", "/api/execution/status")["is_executing"]:
            time.sleep(0.05)
        after = resident_mb(editor.process.pid)
        log = editor.ok("GET", "/api/execution/logs")["stdout"]
        line(f"test interface: resident size, endless print for {seconds} s",
             f"{settled:.0f} MB settled, {peak:.0f} MB peak, {after:.0f} MB after Stop "
             f"(log {len(log) / 2 ** 20:.1f} MB, {log.split(chr(10), 1)[0]})", "growth <= 150 MB")
    finally:
        editor.stop()


def ui_thread_counts(pid):
    """(voluntary context switches, CPU ns) of a process's main thread, the
    editor's UI thread: each switch is one sleep it was woken from."""
    status = pathlib.Path(f"/proc/{pid}/task/{pid}/status").read_text()
    switches = next(int(text.split()[1]) for text in status.splitlines()
                    if text.startswith("voluntary_ctxt_switches:"))
    cpu = int(pathlib.Path(f"/proc/{pid}/task/{pid}/schedstat").read_text().split()[0])
    return switches, cpu


def idle_over(pid, seconds=10, limit=120):
    """The UI thread's wake-ups and CPU ms over `seconds`, once its start-up
    work is done (a second with under 1 ms of CPU)."""
    deadline = time.monotonic() + limit
    last = ui_thread_counts(pid)[1]
    while time.monotonic() < deadline:
        time.sleep(1)
        now = ui_thread_counts(pid)[1]
        if now - last < 1e6:
            break
        last = now
    switches, cpu = ui_thread_counts(pid)
    time.sleep(seconds)
    later_switches, later_cpu = ui_thread_counts(pid)
    return later_switches - switches, (later_cpu - cpu) / 1e6


def idle_figures(seconds=10, requests=300):
    """An editor left alone: how often its UI thread wakes, without and with
    the test interface, and how soon a test-interface request that goes
    through the UI thread's call queue is answered, beside the health route
    that its request thread answers alone."""
    plain = subprocess.Popen([str(BIN / "quorvel")], env=dict(ENV, HOME=str(WORK / "idle-home")),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        woken, cpu = idle_over(plain.pid, seconds)
    finally:
        plain.kill()
        plain.wait()
    line(f"idle editor: UI-thread wake-ups over {seconds} s", f"{woken} ({cpu:.1f} ms of CPU)", "a handful a second")
    sys.path.insert(0, str(REPO / "tests" / "e2e"))
    from editor_harness import Editor
    editor = Editor(WORK / "idle-test-mode-home").start()
    try:
        woken, cpu = idle_over(editor.process.pid, seconds)
        line(f"idle editor in test mode: UI-thread wake-ups over {seconds} s", f"{woken} ({cpu:.1f} ms of CPU)",
             "a handful a second")

        # The two routes take turns, so that a slow spell of the machine
        # reaches both alike.
        times = {"/api/execution/status": [], "/api/health": []}
        for _ in range(requests):
            for path, taken in times.items():
                start = time.perf_counter()
                status, _ = editor.get(path)
                taken.append((time.perf_counter() - start) * 1e3)
                if status != 200:
                    raise RuntimeError(f"{path} answered {status}")
        queued, health = (percentile(taken, 0.5) for taken in times.values())
        line("  a request served on the UI thread / the health route",
             f"median {queued:.2f} ms / {health:.2f} ms, ratio {queued / health:.2f}")
    finally:
        editor.stop()


def main():
    print(f"Quorvel benchmarks ({BUILD})")
    for figures in (compile_figures, overhead_figure, precision_timer_figure, project_figures, broken_wire_figures,
                    canvas_figures, motion_figures, reopen_figures, motion_on_x_figures, user_on_x_figures, catalogue_figures,
                    startup_figures, run_output_figures, dock_flood_figures, monitor_churn_figures, stopping_figures,
                    run_log_figures, big_value_figures, exit_after_build_figures, exit_after_big_canvas_figures,
                    sidebar_figures, idle_figures):
        only = os.environ.get("QUORVEL_FIGURES")
        if only and figures.__name__ not in only.split(","):
            continue
        try:
            figures()
        except Exception as error:  # one failing figure must not hide the others
            line(figures.__name__, f"FAILED: {error}")


if __name__ == "__main__":
    try:
        main()
    finally:
        # The projects, homes and outputs of the run (tens of MB) go with it.
        shutil.rmtree(WORK, ignore_errors=True)
