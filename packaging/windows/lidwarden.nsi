; The Windows installer and uninstaller: a per-user install that needs no administrator.
; Built on Debian by scripts/package:
;   makensis -DLW_STAGE=<folder cmake --install filled> -DLW_VERSION_NSH=<version.nsh>
;            -DLW_OUT=<installer.exe> [-DLW_ICON=<lidwarden.ico>] lidwarden.nsi
; Command line of the installer: /S silent, /OpenAtLogin start at login, /NoStart don't
; start the app at the end, /D=<folder> another program folder.
; Command line of the uninstaller: /S silent (hooks removed, Approve everything off, the
; data directory kept), /RemoveData with /S: the data directory goes too.

; 64-bit, like the programs it installs.
Target amd64-unicode
ManifestDPIAware true
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${LW_VERSION_NSH}"
!ifdef LW_VERSION_OVERRIDE
  ; For the test that installs one version over an older one.
  !undef LW_VERSION
  !define LW_VERSION "${LW_VERSION_OVERRIDE}"
!endif

!define LW_NAME "Lidwarden"
!define LW_PUBLISHER "The Lidwarden developers"
!define LW_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lidwarden"
!define LW_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define LW_AUMID_KEY "Software\Classes\AppUserModelId\Lidwarden.App"

!ifdef LW_SIGN
  ; scripts/sign signs the uninstaller as it is packed (or says it stays unsigned).
  !uninstfinalize '"${LW_SIGN}" "%1"' = 0
!endif

Name "${LW_NAME}"
OutFile "${LW_OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Lidwarden"
InstallDirRegKey HKCU "${LW_UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
BrandingText "${LW_NAME} ${LW_VERSION}"

VIProductVersion "${LW_VERSION}.0"
VIFileVersion "${LW_VERSION}.0"
VIAddVersionKey "ProductName" "${LW_NAME}"
VIAddVersionKey "ProductVersion" "${LW_VERSION}"
VIAddVersionKey "FileVersion" "${LW_VERSION}"
VIAddVersionKey "CompanyName" "${LW_PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 ${LW_PUBLISHER}, MIT License"
VIAddVersionKey "FileDescription" "${LW_NAME} ${LW_VERSION} setup"

Var OpenAtLogin
Var NoStart
Var RemoveHooks
Var ApproveOff
Var RemoveData

!define MUI_ABORTWARNING
!ifdef LW_ICON
  ; The programs' own icon, drawn at build time (build/windows/winres).
  !define MUI_ICON "${LW_ICON}"
  !define MUI_UNICON "${LW_ICON}"
!endif
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LW_STAGE}/LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The page calls the "run" box first and the "readme" box second: login comes first, as
; it is set while the app is not running yet.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Open Lidwarden at login"
!define MUI_FINISHPAGE_RUN_FUNCTION FinishOpenAtLogin
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start Lidwarden now"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION FinishStartApp
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Asks a running Lidwarden to quit, and waits for it: it puts every setting back as at any
; quit. The tool of the version being installed does it, as an older one may not wait.
!macro QuitRunningApp TOOL
  nsExec::ExecToLog '"${TOOL}" quit --wait --timeout 30'
  Pop $0
!macroend

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  StrCpy $OpenAtLogin 0
  StrCpy $NoStart 0
  ClearErrors
  ${GetOptions} $R0 "/OpenAtLogin" $R1
  ${IfNot} ${Errors}
    StrCpy $OpenAtLogin 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NoStart" $R1
  ${IfNot} ${Errors}
    StrCpy $NoStart 1
  ${EndIf}
FunctionEnd

Section "Lidwarden" SecMain
  SetShellVarContext current
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=$PLUGINSDIR\lidwarden.exe" "${LW_STAGE}/lidwarden.exe"
  !insertmacro QuitRunningApp "$PLUGINSDIR\lidwarden.exe"

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${LW_STAGE}/lidwarden-app.exe"
  File "${LW_STAGE}/lidwarden.exe"
  File "${LW_STAGE}/LICENSE"
  File "${LW_STAGE}/README.md"
  File "${LW_STAGE}/CHANGELOG.md"
  File "${LW_STAGE}/SECURITY.md"
  File "${LW_STAGE}/CONTRIBUTING.md"
  File "${LW_STAGE}/ARCHITECTURE.md"
  SetOutPath "$INSTDIR\docs"
  File "${LW_STAGE}/docs/*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Apps & features, for the current user alone.
  WriteRegStr HKCU "${LW_UNINSTALL_KEY}" "DisplayName" "${LW_NAME}"
  WriteRegStr HKCU "${LW_UNINSTALL_KEY}" "DisplayVersion" "${LW_VERSION}"
  WriteRegStr HKCU "${LW_UNINSTALL_KEY}" "Publisher" "${LW_PUBLISHER}"
  WriteRegStr HKCU "${LW_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lidwarden-app.exe,0"
  WriteRegStr HKCU "${LW_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${LW_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${LW_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${LW_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${LW_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${LW_UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; The safety watchdog points at this folder from now on.
  nsExec::ExecToLog '"$INSTDIR\lidwarden.exe" install'
  Pop $0
  ; The Start-menu shortcut carries the app's notification identity.
  nsExec::ExecToLog '"$INSTDIR\lidwarden.exe" install --shortcut'
  Pop $0

  ${If} ${Silent}
    ${If} $OpenAtLogin == 1
      Call FinishOpenAtLogin
    ${EndIf}
    ${If} $NoStart == 0
      Call FinishStartApp
    ${EndIf}
  ${EndIf}
SectionEnd

Function FinishOpenAtLogin
  nsExec::ExecToLog '"$INSTDIR\lidwarden.exe" install --open-at-login'
  Pop $0
FunctionEnd

Function FinishStartApp
  Exec '"$INSTDIR\lidwarden-app.exe"'
FunctionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $RemoveHooks 1
  StrCpy $ApproveOff 1
  StrCpy $RemoveData 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RemoveData" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
  ; The questions; /S takes the answer after /SD.
  MessageBox MB_YESNO|MB_ICONQUESTION "Remove the agent hooks that Lidwarden added to Claude Code, Codex and Gemini CLI? Without Lidwarden they would fail at every step." /SD IDYES IDYES +2
  StrCpy $RemoveHooks 0
  IfFileExists "$APPDATA\Lidwarden\auto-approve.json" 0 +3
  MessageBox MB_YESNO|MB_ICONEXCLAMATION "Approve everything is on. Turn it off and put Claude Code's and Codex's settings back?" /SD IDYES IDYES +2
  StrCpy $ApproveOff 0
  ${IfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "Keep your Lidwarden settings and history in $APPDATA\Lidwarden?" IDYES +2
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  StrCpy $1 ""
  ${If} $RemoveHooks == 0
    StrCpy $1 "$1 --keep-hooks"
  ${EndIf}
  ${If} $ApproveOff == 0
    StrCpy $1 "$1 --keep-approve"
  ${EndIf}
  ${If} $RemoveData == 1
    StrCpy $1 "$1 --remove-data"
  ${EndIf}
  ; Quits the app and waits for it, then takes away the task, the Run value, the hooks and
  ; Approve everything (and the data directory when asked).
  nsExec::ExecToLog '"$INSTDIR\lidwarden.exe" uninstall --yes$1'
  Pop $0
  ${If} $0 == 4
    MessageBox MB_OK|MB_ICONSTOP "Lidwarden is still running and didn't quit. Quit it from its menu, then uninstall again." /SD IDOK
    SetErrorLevel 4
    Abort
  ${EndIf}
  ; What the app and the tool wrote outside the data directory, in case the tool failed.
  DeleteRegValue HKCU "${LW_RUN_KEY}" "Lidwarden"
  DeleteRegKey HKCU "${LW_AUMID_KEY}"
  Delete "$SMPROGRAMS\Lidwarden.lnk"

  Delete "$INSTDIR\lidwarden-app.exe"
  Delete "$INSTDIR\lidwarden.exe"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\CHANGELOG.md"
  Delete "$INSTDIR\SECURITY.md"
  Delete "$INSTDIR\CONTRIBUTING.md"
  Delete "$INSTDIR\ARCHITECTURE.md"
  RMDir /r "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${LW_UNINSTALL_KEY}"
SectionEnd
