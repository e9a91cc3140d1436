// The desktop door against the desktop program's own command table, which the
// native build writes as JSON (target `command_table`). ctest and
// scripts/test pass its path in SKIVRA_COMMAND_TABLE; without it the release
// build's location is used. A missing table fails: a door that nobody
// compared must not pass as checked.
import { existsSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import * as door from './desktop'
import { resetHostDetection } from './host'
import { FakeShell } from './testing'

interface NativeArg {
  key: string
  kind: 'string' | 'boolean' | 'object'
  optional: boolean
}

interface NativeCommand {
  name: string
  async: boolean
  args: NativeArg[]
}

const RELEASE_TABLE = fileURLToPath(new URL('../../out/release/src/lib/bridge/command_table.json', import.meta.url))

function nativeTable(): NativeCommand[] {
  const path = process.env.SKIVRA_COMMAND_TABLE || RELEASE_TABLE
  if (!existsSync(path)) {
    throw new Error(
      `The native command table is missing at ${path}: build it with ` +
        '`cmake --build out/release --target command_table` or point SKIVRA_COMMAND_TABLE at it',
    )
  }
  return (JSON.parse(readFileSync(path, 'utf8')) as { commands: NativeCommand[] }).commands
}

/** One call of every door function for a program command, with every argument given. */
const SAMPLE_CALLS: Record<keyof typeof door.DESKTOP_COMMANDS, () => Promise<unknown>> = {
  showSignInPanel: () => door.showSignInPanel(),
  restoreSignInPanel: () => door.restoreSignInPanel(),
  showCalendarNotification: () =>
    door.showCalendarNotification({
      notificationId: 'n1',
      eventKey: 'e1',
      meetingTitle: 'Standup',
      title: 'Standup starts',
      body: 'Record it?',
      actions: [{ id: 'start-recording', title: 'Record', primary: true }],
    }),
  openExternalUrl: () => door.openExternalUrl('https://site.test/'),
  openCalendarMeetingUrl: () => door.openCalendarMeetingUrl('https://meet.test/x'),
  takeLaunchInfo: () => door.takeLaunchInfo(),
  takePendingCheckoutLink: () => door.takePendingCheckoutLink(),
  serverUrl: () => door.serverUrl(),
  saveExportFile: () => door.saveExportFile('notes.txt', 'aGk='),
  startAudioCapture: () => door.startAudioCapture(),
  stopAudioCapture: () => door.stopAudioCapture(),
  audioCaptureStatus: () => door.audioCaptureStatus(),
  setAudioSourceMuted: () => door.setAudioSourceMuted('microphone', true),
  googleAuthorize: () =>
    door.googleAuthorize({
      clientId: 'cid',
      scope: 'openid',
      accessType: 'offline',
      prompt: 'consent',
      includeGrantedScopes: true,
      copy: {
        successTitle: 'a',
        successHeading: 'b',
        successBody: 'c',
        failureTitle: 'd',
        failureHeading: 'e',
        failureBody: 'f',
      },
    }),
  cancelSignIn: () => door.cancelSignInCommand(),
  webAuthorize: () =>
    door.webAuthorize({ clientId: 'cid', redirectUri: 'https://site.test/desktop-authorize', scope: 's' }),
}

describe('the desktop door and the native command table', () => {
  const native = nativeTable()
  const byName = new Map(native.map((command) => [command.name, command]))

  it('names exactly the native commands, each with its argument keys in order', () => {
    const doorTable = Object.values(door.DESKTOP_COMMANDS).map(({ name, args }) => [name, [...args]])
    const nativeList = native.map(({ name, args }) => [name, args.map((arg) => arg.key)])
    expect(doorTable.sort()).toEqual(nativeList.sort())
  })

  describe('every door function sends its command as the table has it', () => {
    let shell: FakeShell
    let uninstall: () => void

    beforeEach(() => {
      resetHostDetection()
      shell = new FakeShell()
      for (const key of Object.keys(door.DESKTOP_COMMANDS)) shell.on(key as door.DoorCommand, () => null)
      uninstall = shell.install()
    })
    afterEach(() => uninstall())

    it.each(Object.entries(SAMPLE_CALLS))('%s', async (_key, send) => {
      await send()
      expect(shell.wire).toHaveLength(1)
      const [name, args] = shell.wire[0]!
      const command = byName.get(name)
      expect(command, `${name} is not a native command`).toBeDefined()
      expect(Object.keys(args)).toEqual(command!.args.map((arg) => arg.key))
      for (const arg of command!.args) {
        const value = args[arg.key]
        const kind = typeof value === 'object' && value !== null ? 'object' : typeof value
        expect(kind, `${name}.${arg.key}`).toBe(arg.kind)
      }
    })
  })
})
