#!/usr/bin/python3
"""An RTSP server for the tests: GStreamer's RTSP server serving files as cameras.

Each file is one mount, rtsp://127.0.0.1:PORT/camN, its H.264 packets sent as they are in the
file (demuxed, parsed into access units and packed into RTP; never decoded or encoded again), at
the file's own pace. Every client gets the file from its start. With --loop a file starts over at
its end (an MPEG-TS file only: its demuxer carries the times on over the restart); without it a
client sees the stream end.

  rtsp_server.py --port PORT [--loop] camN=FILE [camM=FILE ...]

Prints "ready PORT" on a line of its own once it listens; SIGTERM or SIGINT stops it.
"""

import argparse
import os
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

DEMUXERS = {
    ".ts": "tsdemux",
    ".mp4": "qtdemux",
    ".mov": "qtdemux",
    ".mkv": "matroskademux",
}


def Launch(path, loop):
    """The pipeline of one mount: the file's packets into RTP, unchanged."""
    extension = os.path.splitext(path)[1].lower()
    if '"' in path or "\\" in path:
        raise ValueError("a path the pipeline cannot quote: " + path)
    location = '"%s"' % path
    if loop:
        if extension != ".ts":
            raise ValueError("only an MPEG-TS file can loop: " + path)
        # A live source, fed by LoopFeeder: the server then plays it without a seek, which a
        # looping file source cannot take.
        source = "appsrc name=file is-live=true format=bytes block=true max-bytes=262144 ! tsdemux"
    elif extension in DEMUXERS:
        source = "filesrc location=%s ! %s" % (location, DEMUXERS[extension])
    elif extension in (".h264", ".264"):
        source = "filesrc location=%s" % location
    else:
        raise ValueError("no demuxer for " + path)
    return ("( %s ! h264parse config-interval=-1 ! "
            "rtph264pay name=pay0 pt=96 config-interval=-1 )" % source)


class LoopFeeder:
    """Feeds a mount's appsrc the bytes of its file, from the start again at each end."""

    CHUNK = 65536

    def __init__(self, path, appsrc):
        self.path = path
        self.file = open(path, "rb")
        appsrc.connect("need-data", self.NeedData)

    def NeedData(self, appsrc, length):
        data = self.file.read(self.CHUNK)
        if not data:
            self.file.seek(0)
            data = self.file.read(self.CHUNK)
        appsrc.emit("push-buffer", Gst.Buffer.new_wrapped(data))


def Configure(path):
    """The media-configure handler of a looping mount: each client's pipeline gets its feeder."""
    feeders = []

    def Handler(factory, media):
        appsrc = media.get_element().get_by_name("file")
        if appsrc is not None:
            feeders.append(LoopFeeder(path, appsrc))
            payloader = media.get_element().get_by_name("pay0")
            payloader.get_static_pad("sink").add_probe(Gst.PadProbeType.QUERY_UPSTREAM,
                                                       NotSeekable)
            media.connect("unprepared", lambda _: feeders.clear())

    return Handler


def NotSeekable(pad, info):
    """Answers that a looping stream cannot seek, so that a PLAY plays on from where it stands."""
    query = info.get_query()
    if query.type != Gst.QueryType.SEEKING:
        return Gst.PadProbeReturn.OK
    query.set_seeking(Gst.Format.TIME, False, 0, -1)
    return Gst.PadProbeReturn.HANDLED


def Mounts(specs):
    mounts = []
    for spec in specs:
        name, sep, path = spec.partition("=")
        if not sep or not name or not path:
            raise ValueError("a mount is NAME=FILE: " + spec)
        if not os.path.isfile(path):
            raise ValueError("no such file: " + path)
        mounts.append((name, os.path.abspath(path)))
    return mounts


def main():
    parser = argparse.ArgumentParser(description="RTSP cameras from files")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--loop", action="store_true")
    parser.add_argument("mounts", nargs="+", metavar="NAME=FILE")
    args = parser.parse_args()
    try:
        mounts = Mounts(args.mounts)
        launches = [(name, path, Launch(path, args.loop)) for name, path in mounts]
    except ValueError as error:
        print("rtsp_server: " + str(error), file=sys.stderr)
        return 2

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    points = server.get_mount_points()
    for name, path, launch in launches:
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(False)
        if args.loop:
            factory.connect("media-configure", Configure(path))
        points.add_factory("/" + name, factory)
    if server.attach(None) == 0:
        print("rtsp_server: cannot listen on 127.0.0.1:%d" % args.port, file=sys.stderr)
        return 1

    loop = GLib.MainLoop()
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, number, loop.quit)
    print("ready %d" % args.port, flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
