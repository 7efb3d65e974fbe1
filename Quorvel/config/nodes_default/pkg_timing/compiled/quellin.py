import sys
import time
from typing import Any

from Quorvel.core.compiled_node import CompiledNode

STATE_PREFIX = "_timer_state_"


def precision_sleep(target_time: float) -> None:
    """Blocks until the performance counter reaches `target_time`."""
    remaining = target_time - time.perf_counter()
    if remaining <= 0:
        return
    if sys.platform == "win32":
        # Windows' sleep is coarse: sleep to 2 ms before the target, then spin.
        if remaining > 0.002:
            time.sleep(remaining - 0.002)
        while time.perf_counter() < target_time:
            pass
    else:
        time.sleep(remaining)


class QuellinNode(CompiledNode):
    """Precision timer: paces its loop body at a fixed rate on an absolute
    schedule (pass k wakes at t0 + (k + 1) * interval) in the modes Count,
    Duration and Indefinite, and reports each pass's index, elapsed time,
    drift and average jitter. The script writes it as an inline loop;
    `execute` runs the same loop one pass per call, its state kept in the
    run's variables."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def _get_mode(self) -> str:
        mode = self.ctx_args.get("mode", "Count")
        return "Count" if mode is None else str(mode)

    def execute(self, **kwargs) -> Any:
        variables = kwargs["_variables"]
        key = STATE_PREFIX + str(self.id_in_grid)
        rate_hz = float(kwargs.get("Rate (Hz)", 1))
        count = int(kwargs.get("Count", 0))  # a text must spell an integer
        duration = float(kwargs.get("Duration (s)", 0))
        break_signal = bool(kwargs.get("Break", False))
        interval = 1.0 / rate_hz if rate_hz > 0 else 1.0

        state = variables.get(key)
        if state is None:
            now = time.perf_counter()
            state = {"t0": now, "iteration": 0, "jitter_sum": 0.0, "last_tick": now}
        else:
            state["iteration"] += 1
        iteration, t0 = state["iteration"], state["t0"]

        mode = self._get_mode()
        if (break_signal or (mode == "Count" and iteration >= count)
                or (mode == "Duration" and time.perf_counter() - t0 >= duration)):
            variables.pop(key, None)
            return {"finished": True}

        precision_sleep(t0 + (iteration + 1) * interval)
        now = time.perf_counter()
        elapsed = now - t0
        drift = elapsed - (iteration + 1) * interval
        tick_jitter = abs(now - state["last_tick"] - interval) if iteration > 0 else 0.0
        state["jitter_sum"] += tick_jitter
        avg_jitter = state["jitter_sum"] / max(iteration, 1)
        state["last_tick"] = now
        variables[key] = state
        return {"Iteration": iteration, "Elapsed (s)": elapsed, "Drift (s)": drift, "Avg Jitter (s)": avg_jitter,
                "finished": False}

    def get_loop_inline_code(self, input_vars: dict[str, str], output_vars: dict[str, str]) -> dict[str, str]:
        # Every name the loop brings carries the node's id, so a timer in the
        # body of another keeps its own schedule.
        n = str(int(self.id_in_grid))
        rate = str(input_vars.get("Rate (Hz)", "1"))
        count = str(input_vars.get("Count", "0"))
        duration = str(input_vars.get("Duration (s)", "0"))
        stop = input_vars.get("Break")
        it = str(output_vars.get("Iteration", "_iter_" + n))
        elapsed = str(output_vars.get("Elapsed (s)", "_elapsed_" + n))
        drift = str(output_vars.get("Drift (s)", "_drift_" + n))
        jitter = str(output_vars.get("Avg Jitter (s)", "_jitter_" + n))
        rate_var, interval, t0 = "_rate_" + n, "_interval_" + n, "_t0_" + n
        jitter_sum, last_tick = "_jitter_sum_" + n, "_last_tick_" + n
        now, tick_jitter = "_now_" + n, "_tick_jitter_" + n
        sleep, target, remaining = "precision_sleep_" + n, "_target_" + n, "_remaining_" + n

        # The outputs hold None until a pass sets them: a loop without passes
        # leaves them readable. The script's header imports time and sys.
        setup = [
            "import itertools",
            rate_var + " = float(" + rate + ")",
            interval + " = 1.0 / " + rate_var + " if " + rate_var + " > 0 else 1.0",
            t0 + " = time.perf_counter()",
            jitter_sum + " = 0.0",
            last_tick + " = " + t0,
            it + " = " + elapsed + " = " + drift + " = " + jitter + " = None",
            "",
            "def " + sleep + "(" + target + "):",
            "    " + remaining + " = " + target + " - time.perf_counter()",
            "    if " + remaining + " <= 0:",
            "        return",
            "    if sys.platform == 'win32':",
            "        if " + remaining + " > 0.002:",
            "            time.sleep(" + remaining + " - 0.002)",
            "        while time.perf_counter() < " + target + ":",
            "            pass",
            "    else:",
            "        time.sleep(" + remaining + ")",
        ]
        # The pass counter advances at the head of each pass, so a pass that
        # the body cuts short (continue) still moves the schedule on.
        mode = self._get_mode()
        body = []
        if mode == "Count":
            header = "for " + it + " in range(int(" + count + ")):"
        else:
            header = "for " + it + " in itertools.count():"
            if mode == "Duration":
                body.append("if time.perf_counter() - " + t0 + " >= float(" + duration + "): break")
        if stop and str(stop) != "None":
            body.append("if " + str(stop) + ": break")
        body += [
            sleep + "(" + t0 + " + (" + it + " + 1) * " + interval + ")",
            now + " = time.perf_counter()",
            elapsed + " = " + now + " - " + t0,
            drift + " = " + elapsed + " - (" + it + " + 1) * " + interval,
            tick_jitter + " = abs(" + now + " - " + last_tick + " - " + interval + ") if " + it + " > 0 else 0.0",
            jitter_sum + " += " + tick_jitter,
            jitter + " = " + jitter_sum + " / max(" + it + ", 1)",
            last_tick + " = " + now,
        ]
        return {"setup": "\n".join(setup), "header": header, "body_start": "\n".join(body)}

