@ECHO OFF
ECHO in LAST
GOTO NOWHERE
ECHO wrong: after a missing label
