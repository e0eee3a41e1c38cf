@ECHO OFF
REM Start-up of the fax PC <-- fax | modem, >>> keep
PROMPT $p$g
PATH C:\DOS;C:\WINDOWS;C:\FAX
SET TEMP=C:\TEMP
IF NOT EXIST C:\TEMP\NUL MD C:\TEMP
LH C:\DOS\MOUSE.COM /Y
C:\FAX\RETCODE 0
IF ERRORLEVEL 1 GOTO FAILED
ECHO Fax manager loaded
GOTO END
:FAILED
ECHO The fax manager did not load
:END
CD\
ECHO ON
