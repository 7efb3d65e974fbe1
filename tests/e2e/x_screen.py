"""Pixels of an X display's root window (Xlib through ctypes), as rows of
(r, g, b) bytes, and a PNG writer for looking at them."""
import ctypes
import struct
import zlib


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """One grab of the whole screen: width, height and pixel(x, y)."""

    def __init__(self, display):
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        handle = x11.XOpenDisplay(display.encode())
        if not handle:
            raise RuntimeError("cannot open display " + display)
        try:
            self.width = x11.XDisplayWidth(handle, 0)
            self.height = x11.XDisplayHeight(handle, 0)
            image = x11.XGetImage(handle, x11.XDefaultRootWindow(handle), 0, 0, self.width, self.height,
                                  0xFFFFFFFF, 2)  # all planes, ZPixmap
            if not image:
                raise RuntimeError("XGetImage failed")
            info = image.contents
            self._stride = info.bytes_per_line
            self._data = ctypes.string_at(info.data, info.bytes_per_line * info.height)
        finally:
            x11.XCloseDisplay(handle)

    def pixel(self, x, y):
        at = y * self._stride + x * 4  # 32 bits a pixel, blue first
        return self._data[at + 2], self._data[at + 1], self._data[at]

    def save_png(self, path):
        rows = []
        for y in range(self.height):
            line = self._data[y * self._stride:y * self._stride + self.width * 4]
            rgb = bytearray(self.width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(b"\x00" + bytes(rgb))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows)))
                      + chunk(b"IEND", b""))

    def extent(self, colour, box=None):
        """The pixels of exactly `colour` in `box`: (count, x0, y0, x1, y1), or (0, None, ...) when none."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        want = bytes((colour[2], colour[1], colour[0]))
        count, xs, ys = 0, [], []
        for y in range(y0, y1):
            row = self._data[y * self._stride:y * self._stride + self.width * 4]
            for x in range(x0, x1):
                if row[x * 4:x * 4 + 3] == want:
                    count += 1
                    xs.append(x)
                    ys.append(y)
        if not count:
            return 0, None, None, None, None
        return count, min(xs), min(ys), max(xs), max(ys)

    def blobs(self, colour, box=None):
        """Connected areas (4-neighbour) of exactly `colour`: (x0, y0, x1, y1, count)."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        seen = set()
        found = []
        for y in range(y0, y1):
            for x in range(x0, x1):
                if (x, y) in seen or self.pixel(x, y) != colour:
                    continue
                stack = [(x, y)]
                seen.add((x, y))
                bx0, by0, bx1, by1, count = x, y, x, y, 0
                while stack:
                    px, py = stack.pop()
                    count += 1
                    bx0, by0, bx1, by1 = min(bx0, px), min(by0, py), max(bx1, px), max(by1, py)
                    for nx, ny in ((px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)):
                        if x0 <= nx < x1 and y0 <= ny < y1 and (nx, ny) not in seen and self.pixel(nx, ny) == colour:
                            seen.add((nx, ny))
                            stack.append((nx, ny))
                found.append((bx0, by0, bx1, by1, count))
        return found
