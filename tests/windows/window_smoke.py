#!/usr/bin/env python3
"""The Windows window under Wine, looked at and driven from the X server it draws on.

For each language: velquor.exe starts from an installed program folder, paints its header
(#1B1B2F, 54 pixels high, 519 wide, centred across), the tabs are walked left to right with
clicks (each tab's 3-pixel underline takes its colour; the Telegram tabs show their "not
available" notice, as no tdjson.dll is there), START is pressed, an alert posted
from this side shows its row in the alerts table and its signal line in the working and
--files-dir folders, and the window, closed as Windows closes it (WM_CLOSE through
taskkill), ends with status 0 and both signal files gone. Screenshots go to --shots.

Run by scripts/windows-gui-test inside a network namespace of its own, with DISPLAY,
WINEPREFIX and the public address set up there; stdlib only, XTest through ctypes.
"""
import argparse
import ctypes
import json
import os
import subprocess
import sys
import time
import struct
import urllib.request
import zlib

HEADER = (0x1B, 0x1B, 0x2F)
HEADER_HEIGHT = 54
WIDTH = 519
# Underline colours of the five tabs, left to right.
TAB_COLOURS = [(0xE8, 0x72, 0x0C), (0x21, 0x96, 0xF3), (0x00, 0xAC, 0xC1), (0xFF, 0x98, 0x00),
               (0x7C, 0x3A, 0xED)]
PRIMARY = TAB_COLOURS[0]
POPUP_BG = (0x2D, 0x34, 0x46)
# The status text of a row that closes and opens ("both").
BOTH_ROW = (0x7C, 0x3A, 0xED)
# The Telegram tabs' "not available" notice, without tdjson.dll.
NOTICE = (0xF4, 0x43, 0x36)
TELEGRAM_TABS = (1, 2)
ALERT = "Close@7781\nOpen@sell@0.25@7782\ngbpusd\nPrice@1.2710\n300\n450.9"
TIMEOUT = 90


class Failure(Exception):
    pass


class Display:
    """The X server: its size, and real pointer events through the XTEST extension, as a
    user's mouse gives them."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise Failure("no X display")
        for name in ("XDisplayWidth", "XDisplayHeight"):
            getattr(self.x11, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.width = self.x11.XDisplayWidth(self.display, 0)
        self.height = self.x11.XDisplayHeight(self.display, 0)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, True, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, False, 0)
        self.x11.XFlush(self.display)

    def screen(self, path=None):
        return Screen(self.width, self.height, path)


class Screen:
    """The root window's pixels, from ImageMagick's import; saved as PNG when asked."""

    def __init__(self, width, height, path=None):
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                             check=True, capture_output=True).stdout
        if len(raw) != width * height * 3:
            raise Failure(f"import gave {len(raw)} bytes for {width} x {height}")
        self.width, self.height, self.raw = width, height, raw
        if path:
            self.save(path)

    def save(self, path):
        rows = b"".join(b"\0" + self.raw[y * self.width * 3:(y + 1) * self.width * 3]
                        for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.raw[i:i + 3])

    def runs(self, y, colour, x0=0, x1=None, tolerance=0):
        """[start, end) runs of the colour along row y."""
        x1 = self.width if x1 is None else x1
        out, start = [], None
        for x in range(x0, x1):
            hit = close(self.at(x, y), colour, tolerance)
            if hit and start is None:
                start = x
            elif not hit and start is not None:
                out.append((start, x))
                start = None
        if start is not None:
            out.append((start, x1))
        return out

    def count(self, box, colour, tolerance):
        x0, y0, x1, y1 = box
        return sum(close(self.at(x, y), colour, tolerance)
                   for y in range(y0, y1) for x in range(x0, x1))


def close(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def wait_for(what, probe, process=None, timeout=TIMEOUT):
    """Polls probe() until it gives something true; fails when the program ends first."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise Failure(f"velquor.exe ended with {process.returncode} while waiting for {what}")
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.2)


def find_header(screen):
    """(left, top) of the header: the first row holding a header-coloured run 519 wide."""
    for y in range(0, screen.height, 2):
        for start, end in screen.runs(y, HEADER):
            if end - start >= WIDTH - 40:
                top = y
                while top > 0 and close(screen.at(start + 200, top - 1), HEADER, 0):
                    top -= 1
                left = start
                while left > 0 and close(screen.at(left - 1, top + 1), HEADER, 0):
                    left -= 1
                return left, top
    return None


def check_header(screen, left, top):
    right = left
    while close(screen.at(right, top + 1), HEADER, 0):
        right += 1
    bottom = top
    while close(screen.at(left + 200, bottom), HEADER, 0):
        bottom += 1
    if right - left != WIDTH or bottom - top != HEADER_HEIGHT:
        raise Failure(f"header is {right - left} x {bottom - top}, not {WIDTH} x {HEADER_HEIGHT}")
    if left != (screen.width - WIDTH) // 2:
        raise Failure(f"window at x {left}, not centred ({(screen.width - WIDTH) // 2})")
    # The accent line right under it.
    if not close(screen.at(left + 100, bottom), PRIMARY, 0):
        raise Failure(f"no accent line under the header: {screen.at(left + 100, bottom)}")
    return bottom


def underline(screen, left, below, colour):
    """(y, start, end) of the tab underline of this colour: the first row under the tab bar's
    top holding a run of it narrower than the window."""
    for y in range(below + 4, below + 160):
        for start, end in screen.runs(y, colour, left, left + WIDTH):
            if 20 <= end - start < WIDTH - 40:
                return y, start, end
    return None


def popup_gone(screen):
    cx, cy = screen.width // 2, screen.height // 2
    return not close(screen.at(cx - 170, cy), POPUP_BG, 0)


def settled(x, process, path):
    """The screen once two shots in a row are the same: painting is done."""
    last = [None]

    def same():
        shot = x.screen()
        if last[0] is not None and shot.raw == last[0].raw:
            return shot
        last[0] = shot
        return None

    shot = wait_for("the window to settle", same, process)
    if path:
        shot.save(path)
    return shot


def walk_tabs(x, process, left, below, shots, lang):
    line = underline(x.screen(), left, below, TAB_COLOURS[0])
    if not line:
        raise Failure("the first tab shows no underline")
    y, start, end = line
    if start != left + 14:
        raise Failure(f"the first tab starts at {start - left}, not 14")
    for tab in range(1, len(TAB_COLOURS)):
        # Just past the shown tab's underline lies the next tab's caption.
        x.click(end + 8, y - 12)
        previous_end = end

        def switched():
            shot = x.screen()
            found = underline(shot, left, below, TAB_COLOURS[tab])
            if (found and found[1] == previous_end and popup_gone(shot)
                    and not underline(shot, left, below, TAB_COLOURS[tab - 1])):
                return found
            return None

        y, start, end = wait_for(f"tab {tab}", switched, process)
        shot = settled(x, process, os.path.join(shots, f"{lang}-tab{tab}.png"))
        if tab in TELEGRAM_TABS and shot.count((left, y + 10, left + WIDTH, y + 300),
                                               NOTICE, 10) < 50:
            raise Failure(f"tab {tab} shows no Telegram \"not available\" notice")
    # Back to the first tab, where START is.
    x.click(left + 20, y - 12)
    wait_for("the first tab again",
             lambda: (lambda shot: underline(shot, left, below, TAB_COLOURS[0])
                      and popup_gone(shot))(x.screen()), process)


def find_start(screen, left, below):
    """Centre of the START button: the primary-coloured block under the tab bar."""
    for y in range(below + 60, screen.height):
        for start, end in screen.runs(y, PRIMARY, left, left + WIDTH):
            if 40 <= end - start < 300:
                bottom = y
                while close(screen.at(start + 2, bottom), PRIMARY, 0):
                    bottom += 1
                if bottom - y >= 12:
                    return (start + end) // 2, (y + bottom) // 2
    return None


def http(url, body=None):
    request = urllib.request.Request(url, data=body, method="POST" if body is not None else "GET",
                                     headers={"Content-Type": "text/plain"})
    with urllib.request.urlopen(request, timeout=5) as reply:
        return reply.read().decode()


def try_ping(url):
    try:
        return http(url)
    except OSError:
        return None


def signal_line_ok(path):
    try:
        with open(path, encoding="utf-8") as f:
            line = f.read().strip()
    except OSError:
        return False
    fields = line.split("|")
    return (len(fields[0]) == 13 and fields[0].isdigit()
            and fields[1:] == ["7781", "SELL", "0.25", "7782", "GBPUSD", "1.271", "300", "450"])


def run_language(args, lang, x):
    with open(os.path.join(args.program, "zorq_language.json"), "w") as f:
        json.dump({"language": lang}, f)
    data = os.path.join(args.work, f"data-{lang}")
    files = os.path.join(args.work, f"files-{lang}")
    os.makedirs(data)
    os.makedirs(files)
    files_win = subprocess.run(["winepath", "-w", files], capture_output=True,
                               text=True).stdout.strip()
    signal_files = [os.path.join(data, "mt_signal.txt"), os.path.join(files, "mt_signal.txt")]
    out = open(os.path.join(args.work, f"velquor-{lang}.out"), "w")
    process = subprocess.Popen(
        ["wine", os.path.join(args.program, "velquor.exe"), "--port", str(args.port),
         "--probe", f"{args.public}:53", "--files-dir", files_win],
        cwd=data, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        wait_for("the header", lambda: find_header(x.screen()), process)
        shot = settled(x, process, os.path.join(args.shots, f"{lang}-tab0.png"))
        left, top = find_header(shot)
        below = check_header(shot, left, top)
        walk_tabs(x, process, left, below, args.shots, lang)

        start = find_start(settled(x, process, None), left, below)
        if not start:
            raise Failure("no START button on the first tab")
        x.click(*start)
        base = f"http://{args.public}:{args.port}"
        wait_for("/ping", lambda: try_ping(base + "/ping"), process)
        table = (left, below + 150, left + WIDTH, x.height)
        rows_before = settled(x, process, None).count(table, BOTH_ROW, 40)
        answer = json.loads(http(base + "/webhook", ALERT.encode()))
        if answer.get("status") != "success":
            raise Failure(f"the alert was answered {answer}")
        for path in signal_files:
            if not signal_line_ok(path):
                raise Failure(f"no signal line for the alert in {path}")
        wait_for("the alert's row",
                 lambda: x.screen().count(table, BOTH_ROW, 40) > rows_before + 20, process)
        settled(x, process, os.path.join(args.shots, f"{lang}-alert.png"))

        # As Windows closes a program: WM_CLOSE to its window.
        subprocess.run(["wine", "taskkill", "/IM", "velquor.exe"], capture_output=True)
        code = process.wait(timeout=TIMEOUT)
        if code != 0:
            raise Failure(f"velquor.exe ended with {code} when closed")
        for path in signal_files:
            if os.path.exists(path):
                raise Failure(f"{path} is left after closing")
        with open(os.path.join(data, "zorq_connector.log"), encoding="utf-8") as f:
            if "APPLICATION SHUTDOWN complete" not in f.read():
                raise Failure("no shutdown record in zorq_connector.log")
    except BaseException:
        # What the screen showed when it failed.
        x.screen(os.path.join(args.shots, f"{lang}-failed.png"))
        if process.poll() is None:
            process.kill()
            process.wait()
        out.close()
        with open(out.name, encoding="utf-8", errors="replace") as f:
            sys.stderr.write(f"--- velquor.exe ({lang}):\n" + f.read()[-4000:])
        raise
    out.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="installed program folder")
    parser.add_argument("--work", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--public", required=True)
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--lang", action="append", default=[])
    args = parser.parse_args()
    x = Display()
    for lang in args.lang or ["en", "vi", "zh"]:
        started = time.monotonic()
        try:
            run_language(args, lang, x)
        except Failure as e:
            print(f"window_smoke [{lang}]: {e}", file=sys.stderr)
            return 1
        print(f"window_smoke [{lang}]: painted, tabs walked, alert shown, closed clean "
              f"({time.monotonic() - started:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
