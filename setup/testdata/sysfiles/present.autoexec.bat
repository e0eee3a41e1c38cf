@echo off
path c:\dos;c:\fax
C:\FAX\QSERVE.EXE C:\FAX\QSERVE.CFG
C:\FAX\HOTSEND.EXE
