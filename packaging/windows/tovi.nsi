; The Windows installer of tovi: a per-user install (no administrator) of the
; unpacked Windows zip, with two Start-menu entries and an uninstaller.
;   makensis -DSTAGE=<unpacked zip folder> -DVERSION=1.0.0 -DOUTFILE=<setup.exe> tovi.nsi
; The uninstaller removes exactly the files that the installer put in place
; and the shortcuts; result files, output.csv, journals and the demo's copy
; in the user's data folder are never touched.

!macro tovi_required NAME
  !ifndef ${NAME}
    !error "${NAME} is missing: makensis -DSTAGE=<folder> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> tovi.nsi"
  !endif
!macroend
!insertmacro tovi_required STAGE
!insertmacro tovi_required VERSION
!insertmacro tovi_required OUTFILE

Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

; This folder: makensis works in it unless started with /NOCD, and then
; ${__FILEDIR__} is the script's folder as given. STAGE and OUTFILE are best
; given as absolute paths; relative ones count from the folder makensis is in.
!if /FileExists "${__FILEDIR__}/stage-files.sh"
  !define HERE "${__FILEDIR__}"
!else
  !define HERE "."
!endif

; Where tovi-launch lies in the stage: beside tovi.exe at its top, or in bin\.
!if /FileExists "${STAGE}/tovi-launch.exe"
  !define LAUNCH "tovi-launch.exe"
  !define PROGRAM "tovi.exe"
!else if /FileExists "${STAGE}/bin/tovi-launch.exe"
  !define LAUNCH "bin\tovi-launch.exe"
  !define PROGRAM "bin\tovi.exe"
!else
  !error "${STAGE} holds no tovi-launch.exe, nor bin/tovi-launch.exe (a relative STAGE counts from the folder makensis works in)"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tovi"
!define DISPLAY_NAME "tovi 語音配對聽力測驗"
!define PUBLISHER "tovi developers"

Name "tovi" "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\tovi"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "tovi ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1028 "ProductName" "tovi"
VIAddVersionKey /LANG=1028 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1028 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1028 "FileDescription" "${DISPLAY_NAME} 安裝程式"
VIAddVersionKey /LANG=1028 "LegalCopyright" "© 2026 ${PUBLISHER}, Apache License 2.0"

; The lists of the stage's files, made now from the stage itself.
!tempfile STAGE_INSTALL
!tempfile STAGE_UNINSTALL
!system 'sh "${HERE}/stage-files.sh" "${STAGE}" "${STAGE_INSTALL}" "${STAGE_UNINSTALL}"' = 0

!include "MUI2.nsh"

!define MUI_ICON "${HERE}/tovi.ico"
!define MUI_UNICON "${HERE}/tovi.ico"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "這會把 tovi ${VERSION} 安裝在您自己的使用者資料夾裡，不需要系統管理員權限。$\r$\n$\r$\n開始功能表裡會有「tovi」（選擇測驗資料夾後開始）和「示範測驗」兩個項目。"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${LAUNCH}"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--demo"
!define MUI_FINISHPAGE_RUN_TEXT "開始示範測驗"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "這會移除 tovi 的程式和開始功能表項目。結果檔、output.csv、反應紀錄的備份和示範測驗的副本都會保留。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "TradChinese"

; A running tovi keeps its program file open; its files would be left half
; replaced or half removed. Asks to save and close tovi first; a silent run
; gives up, having changed nothing.
!macro tovi_wait_until_closed NOTHING_DONE
  !define /redef TOVI_ID ${__LINE__}
  tovi_check_${TOVI_ID}:
  ClearErrors
  IfFileExists "$INSTDIR\${PROGRAM}" 0 tovi_closed_${TOVI_ID}
  FileOpen $0 "$INSTDIR\${PROGRAM}" a
  IfErrors 0 +3
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "tovi 還在執行中。請先在 tovi 裡存檔並關閉視窗，再按「重試」。" /SD IDCANCEL IDRETRY tovi_check_${TOVI_ID}
    Abort "tovi 還在執行中，${NOTHING_DONE}"
  FileClose $0
  tovi_closed_${TOVI_ID}:
!macroend

Section "tovi" SecProgram
  SectionIn RO
  SetShellVarContext current
  !insertmacro tovi_wait_until_closed "沒有更新任何檔案。"
  ; An earlier install goes first, by its own list of files, so that
  ; nothing of an older version stays behind; what the user keeps stays.
  IfFileExists "$INSTDIR\uninstall.exe" 0 +3
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\uninstall.exe"
  !include "${STAGE_INSTALL}"
  !delfile "${STAGE_INSTALL}"

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; tovi's own start menu folder. The test folder's chooser starts in the
  ; user's documents; the demo makes its own copy and goes there.
  CreateDirectory "$SMPROGRAMS\tovi"
  SetOutPath "$DOCUMENTS"
  CreateShortcut "$SMPROGRAMS\tovi\tovi.lnk" "$INSTDIR\${LAUNCH}" "" "$INSTDIR\${LAUNCH}" 0 \
    SW_SHOWNORMAL "" "選擇測驗資料夾，在其中開始 tovi"
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\tovi\示範測驗.lnk" "$INSTDIR\${LAUNCH}" "--demo" "$INSTDIR\${LAUNCH}" 0 \
    SW_SHOWNORMAL "" "在示範測驗的副本中開始 tovi"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCH},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${STAGE_SIZE_KB}
SectionEnd

; Only what the installer made goes: each file by its name, each folder only
; once it is empty (RMDir without /r). Whatever the user keeps in these
; folders stays, and the folders with it.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro tovi_wait_until_closed "沒有移除任何檔案。"

  Delete "$SMPROGRAMS\tovi\tovi.lnk"
  Delete "$SMPROGRAMS\tovi\示範測驗.lnk"
  RMDir "$SMPROGRAMS\tovi"

  !include "${STAGE_UNINSTALL}"
  !delfile "${STAGE_UNINSTALL}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
