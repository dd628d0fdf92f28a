"""Drives the window as a screen reader user does, through the
accessibility tree (AT-SPI): fields found and filled by their names,
buttons pressed by name, the numbers and the Process Log read as text.

Usage: screen_reader.py MAILBOX TARGET MISSING CHOSEN
MAILBOX holds three messages, whose subjects are one, two and three; TARGET
is where they go; MISSING is a path that does not exist; CHOSEN is where the
message chosen in the list goes. Exits 0 when every step reads as it should.
"""

import sys
import time

import pyatspi

MAILBOX, TARGET, MISSING, CHOSEN = sys.argv[1:5]


def fail(what):
    print("screen_reader: " + what, file=sys.stderr)
    sys.exit(1)


def until(what, check, seconds=60):
    """Asks `check` until it gives something true; the wait is generous, as
    the machine may be loaded, and ends as soon as the answer is there."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = check()
        if found:
            return found
        time.sleep(0.1)
    fail("gave up waiting for " + what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "sifterly":
            return app
    return None


def nodes(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def named(app, role, name):
    for node in nodes(app):
        if node.getRoleName() == role and node.name == name:
            return node
    return None


def control(app, role, name):
    return until('the %s "%s"' % (role, name), lambda: named(app, role, name))


def label_starting(app, start):
    for node in nodes(app):
        if node.getRoleName() == "label" and node.name.startswith(start):
            return node.name
    return None


def log_text(app):
    log = control(app, "text", "Process Log").queryText()
    return log.getText(0, log.characterCount)


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def type_into(app, name, text):
    """Puts the text in the field and presses Return there, which commits
    it as the window's own typing does."""
    field = control(app, "text", name)
    field.queryEditableText().setTextContents(text)
    field.queryComponent().grabFocus()
    until(name + " to have the focus", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)  # Return


def press(app, name):
    button = control(app, "push button", name)
    until('"%s" to be enabled' % name, lambda: sensitive(button))
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    fail('"%s" offers no press action' % name)


def activate(app):
    """Without a window manager nothing gives the window the keyboard, when
    it opens or when a dialog over it closes; a click on a caption does, as
    a desktop does."""
    caption = control(app, "label", "Items Found").queryComponent()
    x, y, width, height = caption.getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, "b1c")


app = until("the window in the accessibility tree", application)
activate(app)

# A mailbox typed into its field proposes its target; Count Items finds its
# three messages, and the number is read with what it counts.
type_into(app, "Source Mailbox File", MAILBOX)
type_into(app, "Target Directory", TARGET)
press(app, "Count Items")
until('"Items Found: 3"', lambda: named(app, "label", "Items Found: 3"))
press(app, "Extract")
until('"Items Extracted: 3"', lambda: named(app, "label", "Items Extracted: 3"))
until("the success line in the log", lambda: "3 items written to " in log_text(app))

# The list of the messages, read as a table: a row each, the subject in its
# column; the search keeps one row, which is chosen and extracted alone.
type_into(app, "Target Directory", CHOSEN)
press(app, "Messages…")
table_node = control(app, "table", "Messages")
table = table_node.queryTable()
until("the three rows of the list", lambda: table.nRows == 3)
columns = [table.getColumnDescription(c) for c in range(table.nColumns)]
if columns[:4] != ["Number", "Date", "From", "Subject"]:
    fail("the list's columns read %s" % columns)
subjects = [table.getAccessibleAt(r, 3).name for r in range(3)]
if subjects != ["one", "two", "three"]:
    fail("the list reads the subjects %s" % subjects)
search = control(app, "text", "Search")
search.queryEditableText().setTextContents("THR")
until("the search to keep one row", lambda: table.nRows == 1)
if table.getAccessibleAt(0, 0).name != "3":
    fail("the search kept message %s" % table.getAccessibleAt(0, 0).name)
table.addRowSelection(0)
press(app, "Extract Chosen")
until("the chosen message's line in the log", lambda: "1 chosen of 3 items written to " in log_text(app))
activate(app)

# Browse is two buttons, each saying what it chooses.
control(app, "push button", "Browse for the Source Mailbox File")
control(app, "push button", "Browse for the Target Directory")

# A typed path that is no mailbox: the log says why, Count Items is dimmed
# and the last mailbox's number is gone.
type_into(app, "Source Mailbox File", MISSING)
until("the reason in the log", lambda: MISSING + ": No such file or directory" in log_text(app))
until("Count Items to be dimmed", lambda: not sensitive(control(app, "push button", "Count Items")))
found = label_starting(app, "Items Found:")
if found != "Items Found: 0":
    fail('the number reads "%s" after a missing mailbox' % found)
print("screen_reader: every step read as it should")
