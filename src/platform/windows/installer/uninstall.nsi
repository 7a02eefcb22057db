; uninstall.exe, the uninstall command put into the install folder (NSIS 3, 64-bit Unicode, an
; installer-kind program that shows nothing of its own). Built by installer.cmake:
;   makensis -DICON=... -DOUTFILE=... uninstall.nsi
;
; NSIS's uninstaller (uninstaller.exe beside it, written by quenvale-radio.nsi) started as it is
; copies itself to the temporary folder, starts the copy and ends at once with 0, before any of
; its script runs, so whoever started it never learns the outcome. This program does that copy
; itself and waits for it: it runs a copy of uninstaller.exe from the temporary folder with the
; same arguments (/S, /REMOVEDATA) and NSIS's in-place switch naming the install folder, and ends
; with the copy's exit code (2 when a running radio stays and nothing was removed).
; A running program's file cannot go while it runs: when the program was removed, a copy of this
; one started with /AFTER="<folder>" removes uninstall.exe and the folder once this one has ended,
; and then itself at the next restart (as NSIS's own copy is).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
SilentInstall silent
AutoCloseWindow true
Name "Quenvale Radio"
OutFile "${OUTFILE}"
Icon "${ICON}"

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define IDENTIFIER "net.quenvale.radio.overlay"

; Says in the uninstaller's log (the work's own log, begun anew by the work) that the work could
; not be started, and ends with 1.
!macro Refuse reason
  SetShellVarContext current
  CreateDirectory "$LOCALAPPDATA\${IDENTIFIER}"
  FileOpen $R9 "$LOCALAPPDATA\${IDENTIFIER}\uninstaller.log" w
  FileWrite $R9 "[uninstaller] ${reason}; nothing was removed$\r$\n"
  FileClose $R9
  SetErrorLevel 1
  Quit
!macroend

; The work of a copy started with /AFTER="<folder>": waits (up to a minute) for uninstall.exe in
; that folder to be free, removes it and the folder if empty.
Function RemoveCommand
  Exch $0 ; the folder
  Push $1
  StrCpy $1 0
  SetOutPath "$TEMP"
  ${DoWhile} ${FileExists} "$0\uninstall.exe"
    Delete "$0\uninstall.exe"
    IntOp $1 $1 + 1
    ${If} $1 > 240
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  RMDir "$0"
  Delete /REBOOTOK "$EXEPATH"
  Pop $1
  Pop $0
FunctionEnd

Section
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AFTER=" $R1
  ${IfNot} ${Errors}
    Push $R1
    Call RemoveCommand
    Return
  ${EndIf}
  StrCpy $R1 "$EXEDIR"
  InitPluginsDir
  ClearErrors
  CopyFiles /SILENT "$R1\uninstaller.exe" "$PLUGINSDIR\uninstaller.exe"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$PLUGINSDIR\uninstaller.exe"
    !insertmacro Refuse "the uninstaller (uninstaller.exe in the install folder) cannot be copied to the temporary folder"
  ${EndIf}
  ; Neither process keeps the install folder as its working folder.
  SetOutPath "$TEMP"
  ClearErrors
  ; (NSIS takes the folder after _?= unquoted, as the last argument.)
  ExecWait '"$PLUGINSDIR\uninstaller.exe" $R0 _?=$R1' $R3
  ${If} ${Errors}
    !insertmacro Refuse "the uninstaller (a copy of uninstaller.exe in the temporary folder) cannot be started"
  ${EndIf}
  ${IfNot} ${FileExists} "$R1\quenvale-radio.exe"
    GetTempFileName $R2
    Delete "$R2"
    StrCpy $R2 "$R2.exe"
    ClearErrors
    CopyFiles /SILENT "$EXEPATH" "$R2"
    ${If} ${Errors}
      Delete /REBOOTOK "$EXEPATH"
      RMDir /REBOOTOK "$R1"
    ${Else}
      Exec '"$R2" /AFTER="$R1"'
    ${EndIf}
  ${EndIf}
  SetErrorLevel $R3
SectionEnd
