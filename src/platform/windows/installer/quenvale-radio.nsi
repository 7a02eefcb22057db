; The per-user installer of Quenvale Radio (NSIS 3, 64-bit Unicode). Built by installer.cmake:
;   makensis -DVERSION=0.6.0 -DEXE=... -DLOADER=... -DUNINSTALL=... -DICON=... -DOUTFILE=...
;            quenvale-radio.nsi
;
; How it is started (the self-updater starts it so, with the switch of the configured mode):
;   Quenvale-Radio-<version>-x64-setup.exe [/PASSIVE | /BASICUI | /S] [/RUN] [/D=<folder>]
;   /PASSIVE   "passive" mode: the progress is shown, nothing is asked, the window closes itself.
;   /BASICUI   "basicUi" mode: the ordinary pages (also what a start without a switch gives).
;   /S         "quiet" mode: nothing is shown (NSIS's own silent switch).
;   /RUN       starts the installed program after a successful install (the updater may use it
;              to have the radio back after an update).
;   /D=<dir>   the folder to install into (NSIS's own; it must come last, unquoted). Without it
;              the folder of an earlier install, else %LOCALAPPDATA%\Programs\Quenvale Radio.
;              A folder that cannot be one (an existing file of that name, a path that cannot
;              be created) is refused with exit code 3 and nothing installed.
; It installs for the current user alone, with no administrator rights. A running radio is
; replaced: the installer says at once that it waits for it, asks it to quit (the program's
; "--quit" start, which has the running radio of the same user save its place and end as its
; tray's Quit does) and waits up to 60 s for quenvale-radio.exe to be free; after that it asks
; to retry, or in the modes without questions (/S, /PASSIVE) it ends by itself with exit code 2
; and replaces nothing.
; Without a WebView2 Runtime it says so and where to get it (on the last page; in the other
; modes in its log) and installs anyway: the program says the same at its start.
; What it says goes to %LOCALAPPDATA%\net.quenvale.radio.overlay\installer.log too (begun anew
; at each run, UTF-8), so a run that shows nothing still leaves its account.
;
; The uninstaller (uninstall.exe /S for no questions) asks a running radio to quit the same way
; and waits for it; when it stays, nothing is removed and the uninstaller says why in its log
; (uninstaller.log beside installer.log) and ends with exit code 2. (NSIS's uninstaller is
; uninstaller.exe; uninstall.exe, from uninstall.nsi, runs a copy of it and waits for it, so that
; its exit code reaches whoever started the uninstall.) It leaves the player's settings and pairings
; (%APPDATA%\net.quenvale.radio.overlay and %LOCALAPPDATA%\net.quenvale.radio.overlay) unless
; its "Settings and pairings" box is ticked, or /REMOVEDATA is given.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Quenvale Radio"
!define PUBLISHER "Quenvale"
!define IDENTIFIER "net.quenvale.radio.overlay"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
; Waits for a locked program: this many tries, 250 ms apart.
!define LOCK_TRIES 240

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) Quenvale"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

Var Passive      ; 1 in "passive" mode
Var RunAfter     ; 1 with /RUN
Var RuntimeFound ; 1 when a WebView2 Runtime is registered
Var LogHandle

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowFinish
!define MUI_FINISHPAGE_TEXT "$(FinishText)"
!define MUI_FINISHPAGE_RUN "$INSTDIR\quenvale-radio.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!define MUI_FINISHPAGE_LINK "Open Microsoft's WebView2 download page"
!define MUI_FINISHPAGE_LINK_LOCATION "${RUNTIME_URL}"
!define MUI_FINISHPAGE_NOREBOOTSUPPORT
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

LangString FinishText ${LANG_ENGLISH} "${PRODUCT} ${VERSION} is installed. It starts from the Start menu; the radio appears in the bottom-right corner above your other windows."
LangString NoRuntimeText ${LANG_ENGLISH} "${PRODUCT} is installed, but it needs the Microsoft Edge WebView2 Runtime, which this computer lacks. Click the link below, choose Download, then Evergreen Bootstrapper, and run the downloaded file. Then start ${PRODUCT} from the Start menu."

; Writes a line to the log in UTF-8 (FileWrite would write the system's ANSI code page, losing
; every letter outside it): the text is converted with WideCharToMultiByte and written as bytes.
!macro WriteLogFunction un
Function ${un}WriteLog
  Exch $0 ; the line
  Push $1
  Push $2
  Push $3
  ${If} $LogHandle != ""
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r2'
    ${If} $2 > 1
      System::Alloc $2
      Pop $1
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r1, i r2, p 0, p 0) i .r2'
      IntOp $2 $2 - 1 ; without the terminating zero
      System::Call 'kernel32::WriteFile(p $LogHandle, p r1, i r2, *i 0 r3, p 0) i .r3'
      System::Free $1
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WriteLogFunction ""
!insertmacro WriteLogFunction "un."

; Says a line on the progress page and, tagged, in the log (the installer's; the uninstaller's
; with `un.`).
!macro SayAs un tag text
  DetailPrint "${text}"
  Push "[${tag}] ${text}$\r$\n"
  Call ${un}WriteLog
!macroend
!macro Say text
  !insertmacro SayAs "" installer "${text}"
!macroend
!macro UnSay text
  !insertmacro SayAs "un." uninstaller "${text}"
!macroend

; Waits until the program file in $INSTDIR can be written (a running radio holds it): says at
; once what it waits for and how to end it, and asks the running radio to quit. Leaves $0 "free"
; or "held".
!macro WaitForProgram un tag
Function ${un}WaitForProgram
  StrCpy $0 "free"
  StrCpy $1 0
  ${DoWhile} ${FileExists} "$INSTDIR\quenvale-radio.exe"
    ClearErrors
    FileOpen $2 "$INSTDIR\quenvale-radio.exe" a
    ${IfNot} ${Errors}
      FileClose $2
      StrCpy $0 "free"
      ${Break}
    ${EndIf}
    StrCpy $0 "held"
    ${If} $1 == 0
      !insertmacro SayAs "${un}" ${tag} "waiting for the running ${PRODUCT} to end: asking it to quit (if it stays, end it with Quit in its tray menu)"
      ; The same program, started so, asks the running one of this user to end as its Quit does.
      Exec '"$INSTDIR\quenvale-radio.exe" --quit'
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= ${LOCK_TRIES}
      ; The modes without questions give up here.
      ${If} ${Silent}
      ${OrIf} $Passive == 1
        ${Break}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running. Quit it (its tray menu's Quit), then press Retry." IDRETRY retry
      ${Break}
      retry:
      StrCpy $1 1
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd
!macroend
!insertmacro WaitForProgram "" installer
!insertmacro WaitForProgram "un." uninstaller

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PASSIVE" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/RUN" $R1
  ${IfNot} ${Errors}
    StrCpy $RunAfter 1
  ${EndIf}
  SetShellVarContext current
  CreateDirectory "$LOCALAPPDATA\${IDENTIFIER}"
  ClearErrors
  FileOpen $LogHandle "$LOCALAPPDATA\${IDENTIFIER}\installer.log" w
  ${If} ${Errors}
    StrCpy $LogHandle ""
  ${EndIf}
  ; A /D= naming an existing file: NSIS drops it before this function (and from $CMDLINE) and
  ; would quietly install into the default folder; the process's own command line still has it.
  System::Call 'kernel32::GetCommandLineW() w .R2'
  ClearErrors
  ${GetOptions} $R2 "/D=" $R1
  ${IfNot} ${Errors}
  ${AndIf} ${FileExists} "$R1"
  ${AndIfNot} ${FileExists} "$R1\*.*"
    !insertmacro Say "$R1 is a file, not a folder; nothing was installed"
    Call .onInstFailed
    SetErrorLevel 3
    Quit
  ${EndIf}
FunctionEnd

; The folder page takes no existing file as the folder.
Function .onVerifyInstDir
  ${If} ${FileExists} "$INSTDIR"
  ${AndIfNot} ${FileExists} "$INSTDIR\*.*"
    Abort
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The documented places of an installed runtime's version ("pv"): per machine (in the 32-bit
; view on 64-bit Windows) and per user. An empty version or 0.0.0.0 is none.
Function FindRuntime
  StrCpy $RuntimeFound 0
  ${ForEach} $R2 0 3 + 1
    ${If} $R2 == 0
      ReadRegStr $R3 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
    ${ElseIf} $R2 == 1
      ReadRegStr $R3 HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
    ${ElseIf} $R2 == 2
      ReadRegStr $R3 HKCU "Software\${RUNTIME_CLIENT}" "pv"
    ${Else}
      ReadRegStr $R3 HKCU "Software\WOW6432Node\${RUNTIME_CLIENT}" "pv"
    ${EndIf}
    ${If} $R3 != ""
    ${AndIf} $R3 != "0.0.0.0"
      StrCpy $RuntimeFound 1
    ${EndIf}
  ${Next}
FunctionEnd

; Ends the installer with `code` having said why: in passive mode at once (an abort would leave
; its window open on "Installation Aborted" until Cancel is pressed), otherwise as an abort.
!macro EndInstall code
  SetErrorLevel ${code}
  ${If} $Passive == 1
    Call .onInstFailed
    Quit
  ${EndIf}
  Abort
!macroend

Section "Install"
  ; An existing file of that name is no folder to install into.
  ${If} ${FileExists} "$INSTDIR"
  ${AndIfNot} ${FileExists} "$INSTDIR\*.*"
    !insertmacro Say "$INSTDIR is a file, not a folder; nothing was installed"
    !insertmacro EndInstall 3
  ${EndIf}
  Call WaitForProgram
  ${If} $0 == "held"
    !insertmacro Say "${PRODUCT} is still running; nothing was replaced"
    !insertmacro EndInstall 2
  ${EndIf}
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\*.*"
    !insertmacro Say "the folder $INSTDIR cannot be made; nothing was installed"
    !insertmacro EndInstall 3
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "/oname=quenvale-radio.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  File "/oname=uninstall.exe" "${UNINSTALL}"
  WriteUninstaller "$INSTDIR\uninstaller.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quenvale-radio.exe" "" \
    "$INSTDIR\quenvale-radio.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quenvale-radio.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0

  !insertmacro Say "installed ${PRODUCT} ${VERSION} into $INSTDIR"
  Call FindRuntime
  ${If} $RuntimeFound == 0
    !insertmacro Say "no WebView2 Runtime found: the radio needs it to show itself; get it from ${RUNTIME_URL}"
  ${EndIf}
SectionEnd

Function ShowFinish
  ${If} $RuntimeFound == 0
    ; Started now, it would only say the same.
    ${NSD_SetText} $mui.FinishPage.Text "$(NoRuntimeText)"
    ${NSD_Uncheck} $mui.FinishPage.Run
  ${Else}
    ShowWindow $mui.FinishPage.Link ${SW_HIDE}
  ${EndIf}
  ; With /RUN the program is started anyway when the installer ends.
  ${If} $RunAfter == 1
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} $RunAfter == 1
    !insertmacro Say "starting ${PRODUCT}"
    Exec '"$INSTDIR\quenvale-radio.exe"'
  ${EndIf}
  ${If} $LogHandle != ""
    FileClose $LogHandle
  ${EndIf}
FunctionEnd

Function .onInstFailed
  ${If} $LogHandle != ""
    FileClose $LogHandle
    StrCpy $LogHandle ""
  ${EndIf}
FunctionEnd

Section "un.Program" ProgramSection
  SectionIn RO
  SetShellVarContext current
  Call un.WaitForProgram
  ${If} $0 == "held"
    !insertmacro UnSay "${PRODUCT} is still running; nothing was removed (end it with Quit in its tray menu, then uninstall again)"
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\quenvale-radio.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\uninstaller.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; "Start with Windows" would otherwise start a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Settings and pairings" RemoveDataSection
  SetShellVarContext current
  ; The uninstaller's log goes with the local data.
  ${If} $LogHandle != ""
    FileClose $LogHandle
    StrCpy $LogHandle ""
  ${EndIf}
  RMDir /r "$APPDATA\${IDENTIFIER}"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${ProgramSection} "${PRODUCT} itself, its Start-menu entry and its start with Windows."
  !insertmacro MUI_DESCRIPTION_TEXT ${RemoveDataSection} "Your settings, your pairings with communities and the radio's log. Left unticked, they are kept for a later install."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  ; The uninstaller's own account, beside the installer's (begun anew at each run).
  SetShellVarContext current
  CreateDirectory "$LOCALAPPDATA\${IDENTIFIER}"
  ClearErrors
  FileOpen $LogHandle "$LOCALAPPDATA\${IDENTIFIER}\uninstaller.log" w
  ${If} ${Errors}
    StrCpy $LogHandle ""
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${RemoveDataSection}
  ${EndIf}
FunctionEnd
