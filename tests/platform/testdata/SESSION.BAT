ECHO this line is echoed
@ECHO OFF
ECHO %0 has %1 and %2
SHIFT
ECHO after SHIFT: %0 %1 %2 [%3]
ECHO 100%% sure, TEMP is %temp%, unset is [%NOSUCH%]
SET GREETING=hello world
ECHO %GREETING%
ECHO.
SET LONG=%GREETING% %GREETING% %GREETING% %GREETING% %GREETING% %GREETING%
ECHO %LONG% %LONG%
VER
VOL
DATE 12-31-1999
DATE <KEY.TXT
DATE 13-01-99 <KEY.TXT
TIME 10:30
NOSUCH
MD C:\WORK
MD C:\WORK
CD WORK
COPY ..\LETTER.TXT
COPY LETTER.TXT LETTER.TXT
COPY LETTER.TXT .
COPY LETTER.TXT NOTE.TXT
REN NOTE.TXT MEMO.TXT
REN NOTE.TXT OTHER.TXT
COPY *.TXT *.BAK
DIR *.TXT
TYPE MEMO.TXT
TYPE MEMO.TXT | UPCASE
ECHO written > OUT.TXT
ECHO appended>>OUT.TXT
TYPE OUT.TXT
UPCASE < OUT.TXT
UPCASE <OUT.TXT >UP.TXT
TYPE UP.TXT
PAUSE < ..\KEY.TXT
DEL *.BAK
IF EXIST MEMO.TXT ECHO MEMO.TXT exists
IF NOT EXIST MEMO.BAK ECHO MEMO.BAK is gone
IF EXIST C:\WORK\NUL ECHO C:\WORK is a directory
IF EXIST C:\NODIR\NUL ECHO wrong: C:\NODIR is not there
IF "%1"=="two" ECHO the first parameter is now two
IF NOT %1==three ECHO and not three
C:\FAX\RETCODE 3
IF ERRORLEVEL 4 ECHO wrong: 4
IF ERRORLEVEL 3 ECHO errorlevel 3 or more
IF NOT ERRORLEVEL 3 ECHO wrong: below 3
IF ==x ECHO wrong
FOR %%F IN (*.TXT) DO ECHO found %%F
FOR %%N IN (red,green blue) DO ECHO colour %%N
CD..
RD WORK
DEL WORK\*.*
RD WORK
CALL SUB called
ECHO back from SUB, echo is on again:
ECHO
@ECHO OFF
GOTO skip
ECHO wrong: not skipped
:SKIP
LAST
ECHO wrong: after a batch file that took this one's place
