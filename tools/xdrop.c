// Drops files onto a window of an X display by XDND, as a file manager does: run through
// tools/xdrop, which builds it.
//
//     xdrop [--title TITLE] [--timeout SECONDS] [--log FILE] FILE...
//
// Finds the shown top-level window with that title (default "Kelvaro Envio") that takes drops,
// drags the files to its middle as a text/uri-list and drops them. It owns the selection and
// stamps its messages with a time taken from the server, and answers the target's requests as
// soon as they arrive. Exits 0 only when that window itself read the file list and then said it
// finished the drop and took it; 1 otherwise, with the reason on standard error.
//
// libX11 reaches the server the way the window's own toolkit does (on Linux the display's
// abstract socket first), so both talk to the same server even when servers in other network
// namespaces have the same display number.
//
// --log FILE appends one line per step: monotonic seconds, then what was sent or received with
// its server time, and how long each answer took.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

enum { kVersion = 5 };

static FILE* logFile;
static Display* d;
static int xError;  // the last error of a request made under ignoreErrors

static struct {
    Atom aware, selection, enter, position, status, leave, drop, finished, copy, uriList,
        targets, timestamp, stamp, netName, utf8;
} atoms;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void say(const char* format, ...) {
    if (!logFile) return;
    va_list args;
    va_start(args, format);
    fprintf(logFile, "%.6f ", now());
    vfprintf(logFile, format, args);
    fputc('\n', logFile);
    fflush(logFile);
    va_end(args);
}

static int fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("xdrop: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    say("failed");
    return 1;
}

// Windows come and go while the tree is walked: errors on them are expected, not fatal.
static int keepError(Display* display, XErrorEvent* e) {
    (void)display;
    xError = e->error_code;
    return 0;
}

static const char* atomName(Atom a) {
    const struct {
        Atom* atom;
        const char* name;
    } known[] = {{&atoms.uriList, "text/uri-list"}, {&atoms.targets, "TARGETS"},
                 {&atoms.timestamp, "TIMESTAMP"},   {&atoms.status, "XdndStatus"},
                 {&atoms.finished, "XdndFinished"}, {&atoms.copy, "XdndActionCopy"}};
    for (size_t i = 0; i < sizeof known / sizeof *known; ++i)
        if (*known[i].atom == a) return known[i].name;
    return a == None ? "None" : "other";
}

// The window's title, from _NET_WM_NAME or else WM_NAME; NULL when it has none. Free with XFree.
static char* titleOf(Window w) {
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* value = NULL;
    if (XGetWindowProperty(d, w, atoms.netName, 0, 1024, False, atoms.utf8, &type, &format,
                           &count, &rest, &value) == Success &&
        value && type == atoms.utf8)
        return (char*)value;
    if (value) XFree(value);
    char* name = NULL;
    return XFetchName(d, w, &name) ? name : NULL;
}

static int takesDrops(Window w) {
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* value = NULL;
    int aware = XGetWindowProperty(d, w, atoms.aware, 0, 1, False, XA_ATOM, &type, &format,
                                   &count, &rest, &value) == Success &&
                type == XA_ATOM && count == 1;
    if (value) XFree(value);
    return aware;
}

// Depth first from `top`: the first shown window with the title that takes drops.
static Window findIn(Window top, const char* title) {
    XWindowAttributes a;
    xError = 0;
    if (XGetWindowAttributes(d, top, &a) && !xError && a.map_state == IsViewable) {
        char* name = titleOf(top);
        int match = name && strcmp(name, title) == 0 && takesDrops(top) && !xError;
        if (name) XFree(name);
        if (match) return top;
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(d, top, &root, &parent, &children, &count)) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) found = findIn(children[i], title);
    if (children) XFree(children);
    return found;
}

// The server's current time: the stamp of a change to one of our own properties.
static Time serverTime(Window own) {
    XChangeProperty(d, own, atoms.stamp, XA_STRING, 8, PropModeAppend, NULL, 0);
    XEvent e;
    XWindowEvent(d, own, PropertyChangeMask, &e);
    return e.xproperty.time;
}

static void tell(Window target, Window source, Atom kind, long l1, long l2, long l3, long l4) {
    XEvent e = {0};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = kind;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)source;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

// "file://" and the absolute path with every byte but unreserved ones and "/" percent-encoded,
// one line per file, each ended by CR LF.
static char* uriList(char** files, int count) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return NULL;
    size_t size = 1;
    for (int i = 0; i < count; ++i) size += 9 + 3 * (strlen(cwd) + 1 + strlen(files[i])) + 2;
    char* out = malloc(size);
    if (!out) return NULL;
    char* at = out;
    for (int i = 0; i < count; ++i) {
        at += sprintf(at, "file://");
        const char* parts[] = {files[i][0] == '/' ? "" : cwd, files[i][0] == '/' ? "" : "/",
                               files[i]};
        for (size_t p = 0; p < 3; ++p)
            for (const unsigned char* c = (const unsigned char*)parts[p]; *c; ++c) {
                if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                    (*c >= '0' && *c <= '9') || strchr("-._~/", *c))
                    *at++ = (char)*c;
                else
                    at += sprintf(at, "%%%02X", *c);
            }
        at += sprintf(at, "\r\n");
    }
    *at = '\0';
    return out;
}

// Which server the connection reached, for the log: the socket's address and the server's
// process.
static void sayServer(void) {
    if (!logFile) return;
    int fd = ConnectionNumber(d);
    struct ucred peer = {0};
    socklen_t length = sizeof peer;
    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length);
    struct sockaddr_storage address = {0};
    socklen_t addressLength = sizeof address;
    getpeername(fd, (struct sockaddr*)&address, &addressLength);
    const char* path = address.ss_family == AF_UNIX ? ((struct sockaddr_un*)&address)->sun_path : "";
    const int abstract = address.ss_family == AF_UNIX && path[0] == '\0';
    say("display %s: server process %d, socket %s%s, screen %dx%d", DisplayString(d),
        (int)peer.pid, abstract ? "@" : "", abstract ? path + 1 : path,
        DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
}

static void intern(void) {
    char* names[] = {"XdndAware",      "XdndSelection", "XdndEnter",        "XdndPosition",
                     "XdndStatus",     "XdndLeave",     "XdndDrop",         "XdndFinished",
                     "XdndActionCopy", "text/uri-list", "TARGETS",          "TIMESTAMP",
                     "_XDROP_STAMP",   "_NET_WM_NAME",  "UTF8_STRING"};
    Atom* into[] = {&atoms.aware,    &atoms.selection, &atoms.enter,    &atoms.position,
                    &atoms.status,   &atoms.leave,     &atoms.drop,     &atoms.finished,
                    &atoms.copy,     &atoms.uriList,   &atoms.targets,  &atoms.timestamp,
                    &atoms.stamp,    &atoms.netName,   &atoms.utf8};
    Atom got[sizeof names / sizeof *names];
    XInternAtoms(d, names, (int)(sizeof names / sizeof *names), False, got);
    for (size_t i = 0; i < sizeof names / sizeof *names; ++i) *into[i] = got[i];
}

// Answers one request for the selection; returns 1 when it was the target reading the list.
static int answer(const XSelectionRequestEvent* r, Time owned, Window target, const char* data) {
    const double received = now();
    Atom property = r->property != None ? r->property : r->target;  // an obsolete requestor
    // A request from before we owned the selection is not ours to answer (CurrentTime is 0).
    const int ours = r->selection == atoms.selection && (r->time == CurrentTime || r->time >= owned);
    int list = 0;
    xError = 0;
    if (ours && r->target == atoms.uriList) {
        XChangeProperty(d, r->requestor, property, atoms.uriList, 8, PropModeReplace,
                        (const unsigned char*)data, (int)strlen(data));
        list = 1;
    } else if (ours && r->target == atoms.targets) {
        Atom offered[] = {atoms.targets, atoms.timestamp, atoms.uriList};
        XChangeProperty(d, r->requestor, property, XA_ATOM, 32, PropModeReplace,
                        (const unsigned char*)offered, 3);
    } else if (ours && r->target == atoms.timestamp) {
        long stamp = (long)owned;
        XChangeProperty(d, r->requestor, property, XA_INTEGER, 32, PropModeReplace,
                        (const unsigned char*)&stamp, 1);
    } else {
        property = None;
    }
    XEvent e = {0};
    e.xselection.type = SelectionNotify;
    e.xselection.requestor = r->requestor;
    e.xselection.selection = r->selection;
    e.xselection.target = r->target;
    e.xselection.property = property;
    e.xselection.time = r->time;
    XSendEvent(d, r->requestor, False, NoEventMask, &e);
    XFlush(d);
    say("recv SelectionRequest from 0x%lx for %s, time %lu; answered %s after %.0f us",
        r->requestor, atomName(r->target), r->time, property == None ? "with refusal" : "with data",
        (now() - received) * 1e6);
    return list && r->requestor == target && !xError;
}

int main(int argc, char** argv) {
    const char* title = "Kelvaro Envio";
    double timeout = 10;
    int first = 1;
    for (; first < argc && strncmp(argv[first], "--", 2) == 0; first += 2) {
        if (first + 1 >= argc) break;
        if (strcmp(argv[first], "--title") == 0) title = argv[first + 1];
        else if (strcmp(argv[first], "--timeout") == 0) timeout = atof(argv[first + 1]);
        else if (strcmp(argv[first], "--log") == 0) logFile = fopen(argv[first + 1], "a");
        else break;
    }
    if (first >= argc || strncmp(argv[first], "--", 2) == 0) {
        fprintf(stderr, "usage: xdrop [--title TITLE] [--timeout SECONDS] [--log FILE] FILE...\n");
        return 2;
    }
    const double end = now() + timeout;

    if (!(d = XOpenDisplay(NULL))) return fail("cannot open display %s", XDisplayName(NULL));
    XSetErrorHandler(keepError);
    intern();
    sayServer();
    char* data = uriList(argv + first, argc - first);
    if (!data) return fail("cannot make the file list: %s", strerror(errno));

    Window root = DefaultRootWindow(d);
    Window target = findIn(root, title);
    while (target == None && now() < end) {
        usleep(100000);
        target = findIn(root, title);
    }
    if (target == None) return fail("no shown window titled '%s' takes drops", title);
    XSelectInput(d, target, StructureNotifyMask);  // to see it go away

    XSetWindowAttributes sa = {.override_redirect = True, .event_mask = PropertyChangeMask};
    Window source = XCreateWindow(d, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWOverrideRedirect | CWEventMask, &sa);
    const Time owned = serverTime(source);
    XSetSelectionOwner(d, atoms.selection, source, owned);
    if (XGetSelectionOwner(d, atoms.selection) != source)
        return fail("could not own the drag's selection");

    XWindowAttributes a;
    xError = 0;
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(d, target, &a) || xError ||
        !XTranslateCoordinates(d, target, root, a.width / 2, a.height / 2, &x, &y, &child))
        return fail("the window went away");
    say("target 0x%lx at %d,%d; source 0x%lx owns the selection since server time %lu", target,
        x, y, source, owned);

    tell(target, source, atoms.enter, (long)kVersion << 24, (long)atoms.uriList, 0, 0);
    say("send XdndEnter, version %d, text/uri-list", kVersion);
    tell(target, source, atoms.position, 0, ((long)x << 16) | y, (long)owned, (long)atoms.copy);
    say("send XdndPosition %d,%d, time %lu, XdndActionCopy", x, y, owned);

    int dropped = 0, listRead = 0;
    struct pollfd fd = {.fd = ConnectionNumber(d), .events = POLLIN};
    while (now() < end) {
        if (!XPending(d)) {
            poll(&fd, 1, (int)((end - now()) * 1000) + 1);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
            listRead |= answer(&e.xselectionrequest, owned, target, data);
        } else if (e.type == SelectionClear) {
            say("recv SelectionClear, time %lu", e.xselectionclear.time);
            return fail("another program took the drag's selection");
        } else if (e.type == DestroyNotify && e.xdestroywindow.window == target) {
            say("recv DestroyNotify of the target");
            return fail("the window went away during the drop");
        } else if (e.type == ClientMessage && (Window)e.xclient.data.l[0] == target) {
            const long* l = e.xclient.data.l;
            if (e.xclient.message_type == atoms.status) {
                say("recv XdndStatus, accept %ld, action %s", l[1] & 1, atomName((Atom)l[4]));
                if (dropped) continue;
                if (!(l[1] & 1)) {
                    tell(target, source, atoms.leave, 0, 0, 0, 0);
                    say("send XdndLeave");
                    return fail("the window refused the drop");
                }
                tell(target, source, atoms.drop, 0, (long)owned, 0, 0);
                say("send XdndDrop, time %lu", owned);
                dropped = 1;
            } else if (e.xclient.message_type == atoms.finished) {
                say("recv XdndFinished, accept %ld, action %s", l[1] & 1, atomName((Atom)l[2]));
                if (!(l[1] & 1)) return fail("the window did not take the files");
                if (!listRead) return fail("the window finished without reading the file list");
                say("done");
                return 0;
            }
        }
    }
    tell(target, source, atoms.leave, 0, 0, 0, 0);
    say("send XdndLeave (timed out)");
    return fail(dropped ? "the window did not finish the drop" : "no answer from the window");
}
