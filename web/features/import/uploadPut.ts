// The file body goes straight to the storage address the service signed,
// with progress as the browser sends it.

export type PutFile = (
  url: string,
  body: Blob,
  contentType: string,
  onProgress: (percent: number) => void,
) => Promise<void>

export const putWithProgress: PutFile = (url, body, contentType, onProgress) =>
  new Promise((resolve, reject) => {
    const request = new XMLHttpRequest()
    request.open('PUT', url)
    request.setRequestHeader('Content-Type', contentType)
    request.upload.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress(Math.round((event.loaded / event.total) * 100))
    }
    request.onload = () => {
      if (request.status >= 200 && request.status < 300) resolve()
      else reject(new Error(`upload failed: ${request.status}`))
    }
    request.onerror = () => reject(new Error('upload error'))
    request.onabort = () => reject(new Error('upload error'))
    request.send(body)
  })
