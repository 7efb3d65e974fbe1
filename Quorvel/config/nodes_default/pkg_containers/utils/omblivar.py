import numpy as np


class Omblivar:
    def __init__(self, capacity: int, dtype=np.float64):
        self.capacity = int(capacity)
        self.data = np.empty(self.capacity, dtype=dtype)
        self.x_data = None
        self.index = 0
        self.size = 0
        self.total_added = 0

    def append(self, value: float, x_value: float | None = None) -> None:
        self.data[self.index] = value
        if x_value is not None:
            if self.x_data is None:
                self.x_data = np.zeros(self.capacity, dtype=np.float64)
            self.x_data[self.index] = x_value
        # Counters move only once every write of the call has succeeded.
        self.index = (self.index + 1) % self.capacity
        self.size = min(self.size + 1, self.capacity)
        self.total_added += 1

    def extend(self, values: np.ndarray, x_values: np.ndarray | None = None) -> None:
        n = len(values)
        if n == 0:
            return
        if n > self.capacity:
            values = values[-self.capacity:]
            if x_values is not None:
                x_values = x_values[-self.capacity:]
            n = len(values)
        if self.index + n <= self.capacity:
            self.data[self.index:self.index + n] = values
            if x_values is not None:
                if self.x_data is None:
                    self.x_data = np.zeros(self.capacity, dtype=np.float64)
                self.x_data[self.index:self.index + n] = x_values
        else:
            first = self.capacity - self.index
            self.data[self.index:] = values[:first]
            self.data[:n - first] = values[first:]
            if x_values is not None:
                if self.x_data is None:
                    self.x_data = np.zeros(self.capacity, dtype=np.float64)
                self.x_data[self.index:] = x_values[:first]
                self.x_data[:n - first] = x_values[first:]
        self.index = (self.index + n) % self.capacity
        self.size = min(self.size + n, self.capacity)
        self.total_added += n

    def get_view(self) -> np.ndarray:
        return self._ordered(self.data)

    def get_view_x(self) -> np.ndarray | None:
        if self.x_data is None:
            return None
        return self._ordered(self.x_data)

    def _ordered(self, array: np.ndarray) -> np.ndarray:
        if self.size < self.capacity:
            return array[:self.size]
        return np.concatenate((array[self.index:], array[:self.index]))
