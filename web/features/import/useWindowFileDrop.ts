// Files dropped anywhere on the window, while the caller is mounted. The
// browser's own handling (opening the file in the tab) is prevented only for
// drags that carry files.
import type { UploadFile } from './importer'

function carriesFiles(event: DragEvent): boolean {
  return Boolean(event.dataTransfer?.types?.includes('Files'))
}

export function useWindowFileDrop(onFiles: (files: UploadFile[]) => void) {
  const dragging = ref(false)
  let depth = 0

  function enter(event: DragEvent) {
    if (!carriesFiles(event)) return
    depth++
    dragging.value = true
  }
  function over(event: DragEvent) {
    if (!carriesFiles(event)) return
    event.preventDefault()
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy'
  }
  function leave(event: DragEvent) {
    if (!carriesFiles(event)) return
    depth = Math.max(0, depth - 1)
    if (!depth) dragging.value = false
  }
  function drop(event: DragEvent) {
    if (!carriesFiles(event)) return
    event.preventDefault()
    depth = 0
    dragging.value = false
    const files = Array.from(event.dataTransfer?.files ?? []) as UploadFile[]
    if (files.length) onFiles(files)
  }

  onMounted(() => {
    window.addEventListener('dragenter', enter)
    window.addEventListener('dragover', over)
    window.addEventListener('dragleave', leave)
    window.addEventListener('drop', drop)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('dragenter', enter)
    window.removeEventListener('dragover', over)
    window.removeEventListener('dragleave', leave)
    window.removeEventListener('drop', drop)
  })
  return { dragging }
}
